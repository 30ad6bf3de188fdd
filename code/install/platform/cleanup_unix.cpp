// Implementation notes: a /bin/sh script with the batch's steps. It is
// created exclusively under a unique name in the temporary folder (no other
// file can be taken over through a fixed name) and started detached, so it
// outlives this program; the pause lets the program end first.
// The folder is not named to it by its path, which a user who may write a
// folder on the way could lead elsewhere while the script waits: the
// folder that holds it is opened here (and must still be what its name
// leads to, no link), and the script inherits that descriptor and removes
// the folder through /proc/self/fd/N/NAME, which leads to the folder held
// whatever becomes of the names above it. rm follows no link at NAME.

#include "cleanup.h"
#include "folderhandle.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

static QString shellQuoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

bool startCleanup(const QString &folder)
{
    const QFileInfo target(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    const FolderHandle parent = FolderHandle::open(target.absolutePath());
    if (target.fileName().isEmpty() || !parent.isAt(target.absolutePath()))
        return false;
    // Without FD_CLOEXEC, for the script and its rm to inherit; above the
    // descriptors the shell itself uses.
    const int inherited = ::fcntl(int(parent.nativeHandle()), F_DUPFD, 10);
    if (inherited < 0)
        return false;
    const auto closeInherited = qScopeGuard([inherited] { ::close(inherited); });

    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/ClearLoomi-XXXXXX.sh"));
    script.setAutoRemove(false);
    if (!script.open())
        return false;
    const QString held = QStringLiteral("/proc/self/fd/%1/%2").arg(inherited).arg(target.fileName());
    const QByteArray text = QStringLiteral("#!/bin/sh\ncd /\nsleep 1\nrm -rf -- %1\nrm -f -- \"$0\"\n")
                                    .arg(shellQuoted(held))
                                    .toLocal8Bit();
    const bool written = script.write(text) == text.size() && script.flush();
    script.close();
    // Started outside the folder it removes, as the Windows batch is.
    if (!written || !QProcess::startDetached(QStringLiteral("/bin/sh"), {script.fileName()}, QDir::rootPath())) {
        script.remove();
        return false;
    }
    return true;
}

} // namespace Platform
