#include "folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace Platform {

bool isProtectedFolder(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QDir::cleanPath(info.absoluteFilePath());
    if (path.isEmpty() || QDir(folder).isRoot())
        return true;
    QStringList protectedFolders = systemFolders();
    protectedFolders << QDir::homePath() << QDir::tempPath();
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                          QStandardPaths::ApplicationsLocation, QStandardPaths::DownloadLocation,
                          QStandardPaths::HomeLocation}) {
        protectedFolders << QStandardPaths::writableLocation(location);
    }
    const QString canonical = info.canonicalFilePath();
    for (const QString &candidate : qAsConst(protectedFolders)) {
        if (candidate.isEmpty())
            continue;
        const QString clean = QDir::cleanPath(candidate);
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (folder.compare(clean, Qt::CaseInsensitive) == 0
            || (!canonical.isEmpty() && canonical.compare(real, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

} // namespace Platform
