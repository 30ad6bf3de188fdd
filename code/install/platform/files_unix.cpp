// Implementation notes: a manifest carries no modes, so a downloaded
// program would lose its executable bits; it takes them from the version it
// replaces, but no write permission for others.
// A plain file is opened one folder at a time from the root, each relative
// to the one before and none through a link (O_NOFOLLOW, the root's own
// name included), and checked on its open
// descriptor; O_NONBLOCK keeps a pipe from blocking the open.

#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

void keepPermissions(const QString &previous, const QString &replacement)
{
    // Never what lets other users write: the new installation stays the
    // updater's own until it is finished.
    const QFileInfo info(previous);
    if (info.isFile())
        QFile::setPermissions(replacement, info.permissions() & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

bool openPlainFile(QFile *file, const QString &root, const QString &path)
{
    const QString relative = QDir(QDir::fromNativeSeparators(root)).relativeFilePath(QDir::fromNativeSeparators(path));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return false;
    int descriptor = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (int i = 0; i < parts.size() && descriptor >= 0; ++i) {
        const int flags = i + 1 < parts.size() ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                               : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        const int next = ::openat(descriptor, QFile::encodeName(parts.at(i)).constData(), flags);
        ::close(descriptor);
        descriptor = next;
    }
    if (descriptor < 0)
        return false;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0
        || !file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}

} // namespace Platform
