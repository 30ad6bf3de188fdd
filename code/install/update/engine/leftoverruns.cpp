#include "leftoverruns.h"

#include "patchedfiles.h"
#include "platform/folders.h"
#include "platform/heldfolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace LeftoverRuns {

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

// Whether two paths name one folder, however either is spelled: as written,
// and with links, junctions and short names resolved where it exists.
bool sameFolder(const QString &a, const QString &b)
{
    if (cleanAbsolute(a).compare(cleanAbsolute(b), Qt::CaseInsensitive) == 0)
        return true;
    const QString realA = QFileInfo(QDir::fromNativeSeparators(a)).canonicalFilePath();
    return !realA.isEmpty()
            && realA.compare(QFileInfo(QDir::fromNativeSeparators(b)).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

QFileInfoList entriesOf(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The folder a run's patches waited in, at the top of the leftover and
// holding nothing but plain files.
bool isPatchFolder(const QDir &root, const QFileInfo &entry)
{
    if (!entry.isDir() || entry.absolutePath() != root.absolutePath() || !PatchedFiles::isFolderName(entry.fileName()))
        return false;
    const QFileInfoList files = entriesOf(entry.absoluteFilePath());
    return std::none_of(files.cbegin(), files.cend(),
                        [](const QFileInfo &file) { return Platform::isLinkOrJunction(file) || !file.isFile(); });
}

bool removePatchFolder(const QFileInfo &folder)
{
    for (const QFileInfo &file : entriesOf(folder.absoluteFilePath())) {
        if (!QFile::remove(file.absoluteFilePath()))
            return false;
    }
    return QDir().rmdir(folder.absoluteFilePath());
}

// Walks a leftover folder without ever following a link or a junction, and
// says whether it holds nothing but release files (and folders, and its
// patches' folder). With remove, it removes each such file, checked again
// just before, and each folder it leaves empty; it stops at the first entry
// that is not ours.
bool walk(const QDir &root, const QString &folder, const QSet<QString> &releaseFiles, bool remove, int *files)
{
    for (const QFileInfo &entry : entriesOf(folder)) {
        if (Platform::isLinkOrJunction(entry) || !Platform::isOwnPrivateEntry(entry.absoluteFilePath()))
            return false;
        if (isPatchFolder(root, entry)) {
            if (remove && !removePatchFolder(entry))
                return false;
            continue;
        }
        if (entry.isDir()) {
            if (!walk(root, entry.absoluteFilePath(), releaseFiles, remove, files))
                return false;
            continue;
        }
        if (!entry.isFile() || !releaseFiles.contains(root.relativeFilePath(entry.absoluteFilePath())))
            return false;
        ++*files;
        if (remove && !QFile::remove(entry.absoluteFilePath()))
            return false;
    }
    return !remove || QDir().rmdir(folder);
}

} // namespace

QString adopt(const QString &newInstallation, const QString &registered, const QString &version,
              const QSet<QString> &releaseFiles)
{
    const QString target = cleanAbsolute(newInstallation);
    const QRegularExpression ourName(QStringLiteral("^%1\\.[0-9]{5}$").arg(QRegularExpression::escape(version)));
    struct Leftover
    {
        QString path;
        int files;
    };
    QVector<Leftover> leftovers;
    const QFileInfoList siblings = QFileInfo(target).dir().entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sibling : siblings) {
        const QString path = QDir::cleanPath(sibling.absoluteFilePath());
        int files = 0;
        if (!ourName.match(sibling.fileName()).hasMatch() || Platform::isLinkOrJunction(sibling)
            || !Platform::isOwnPrivateEntry(path) || sameFolder(path, target) || sameFolder(path, registered)
            || sameFolder(path, QCoreApplication::applicationDirPath()) || Platform::isProtectedFolder(path)
            || !walk(QDir(path), path, releaseFiles, false, &files))
            continue;
        leftovers.append({path, files});
    }
    if (leftovers.isEmpty())
        return QString();

    // The one that got furthest is continued in.
    std::stable_sort(leftovers.begin(), leftovers.end(),
                     [](const Leftover &a, const Leftover &b) { return a.files > b.files; });
    QString continued;
    if (!QFileInfo::exists(target) && QDir().rename(leftovers.first().path, target)) {
        continued = leftovers.takeFirst().path;
        qDebug() << "continuing the folder of a run that was stopped:" << continued;
        for (const QFileInfo &entry : entriesOf(target)) {
            if (isPatchFolder(QDir(target), entry))
                removePatchFolder(entry);
        }
    }
    for (const Leftover &leftover : qAsConst(leftovers)) {
        int files = 0;
        qDebug() << "removing the folder of a run that was stopped:" << leftover.path
                 << walk(QDir(leftover.path), leftover.path, releaseFiles, true, &files);
    }
    return continued;
}

} // namespace LeftoverRuns
