#include "leftoverruns.h"

#include "platform/folders.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace LeftoverRuns {

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

int fileCount(const QString &folder)
{
    int count = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

} // namespace

bool holdsOnlyReleaseFiles(const QString &folder, const QSet<QString> &releaseFiles)
{
    const QDir root(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isSymLink())
            return false;
        if (entry.isDir())
            continue;
        if (!entry.isFile() || !releaseFiles.contains(root.relativeFilePath(entry.absoluteFilePath())))
            return false;
    }
    return true;
}

QString adopt(const QString &newInstallation, const QString &registered, const QString &version,
              const QSet<QString> &releaseFiles)
{
    const QString target = cleanAbsolute(newInstallation);
    const QString current = cleanAbsolute(registered);
    const QRegularExpression ourName(QStringLiteral("^%1\\.[0-9]{5}$").arg(QRegularExpression::escape(version)));
    QStringList leftovers;
    const QFileInfoList siblings = QFileInfo(target).dir().entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &sibling : siblings) {
        const QString path = QDir::cleanPath(sibling.absoluteFilePath());
        if (!ourName.match(sibling.fileName()).hasMatch() || sibling.isSymLink()
            || path.compare(target, Qt::CaseInsensitive) == 0 || path.compare(current, Qt::CaseInsensitive) == 0
            || Platform::isProtectedFolder(path) || !holdsOnlyReleaseFiles(path, releaseFiles))
            continue;
        leftovers << path;
    }
    if (leftovers.isEmpty())
        return QString();

    // The one that got furthest is continued in.
    std::stable_sort(leftovers.begin(), leftovers.end(),
                     [](const QString &a, const QString &b) { return fileCount(a) > fileCount(b); });
    QString continued;
    if (!QFileInfo::exists(target) && QDir().rename(leftovers.first(), target)) {
        qDebug() << "continuing the folder of a run that was stopped:" << leftovers.first();
        continued = leftovers.takeFirst();
    }
    for (const QString &leftover : qAsConst(leftovers))
        qDebug() << "removing the folder of a run that was stopped:" << leftover << QDir(leftover).removeRecursively();
    return continued;
}

} // namespace LeftoverRuns
