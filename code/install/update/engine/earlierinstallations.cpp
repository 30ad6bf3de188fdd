#include "earlierinstallations.h"

#include "leftoverruns.h"
#include "releaseversion.h"
#include "treedeletion.h"
#include "platform/folderhandle.h"
#include "platform/folders.h"
#include "platform/heldfolder.h"
#include "platform/processes.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace EarlierInstallations {

void remove(const QString &current, const QString &replaced, const QString &replacedVersion, const QString &exe,
            const QString &ownFolder)
{
    const QString folder = QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(current)).absoluteFilePath());
    const QString versions = QFileInfo(folder).absolutePath();
    if (current.isEmpty() || Platform::isProtectedFolder(versions))
        return;
    // "VERSION.sszzz", as the updater names a new installation's folder.
    const QRegularExpression runName(QStringLiteral("^(.+)\\.[0-9]{5}$"));
    // The folder of versions is held first and every removal goes through
    // that hold, so nobody can swap it for a link meanwhile (nor rename it on
    // Windows); each is made only while the name still leads to the folder
    // held, so that what was looked at by name is what goes.
    const Platform::FolderHandle held = Platform::FolderHandle::open(versions);
    const QFileInfoList entries = QDir(versions).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        if (LeftoverRuns::sameFolder(path, folder) || LeftoverRuns::sameFolder(path, replaced)
            || LeftoverRuns::sameFolder(path, ownFolder) || Platform::isLinkOrJunction(entry)
            || Platform::isProtectedFolder(path))
            continue;
        const QRegularExpressionMatch run = runName.match(entry.fileName());
        const QString version = run.hasMatch() ? run.captured(1) : entry.fileName();
        if (!isReleaseVersion(version))
            continue;
        Platform::HeldFolder stopped;
        if (run.hasMatch() && stopped.adopt(path)) {
            LeftoverRuns::remove(path, stopped);
        } else if (isReleaseVersion(replacedVersion) && compareReleaseVersions(version, replacedVersion) < 0
                   && Platform::isProductInstallation(path, exe) && !Platform::isRunningFrom(path)
                   && held.isAt(versions)) {
            qDebug() << "removing an earlier installation:" << path;
            deleteTree(held, path);
        }
    }
}

} // namespace EarlierInstallations
