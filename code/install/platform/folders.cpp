#include "folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace Platform {

static QStringList protectedFolders()
{
    QStringList folders = systemFolders();
    folders << QDir::homePath() << QDir::tempPath();
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                          QStandardPaths::ApplicationsLocation, QStandardPaths::DownloadLocation,
                          QStandardPaths::HomeLocation, QStandardPaths::PicturesLocation,
                          QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation,
                          QStandardPaths::FontsLocation, QStandardPaths::GenericDataLocation,
                          QStandardPaths::GenericConfigLocation, QStandardPaths::GenericCacheLocation,
                          QStandardPaths::TempLocation}) {
        folders << QStandardPaths::writableLocation(location);
    }
    folders.removeAll(QString());
    return folders;
}

// Whether folder is candidate or holds it; both are clean absolute paths.
static bool isSameOrAbove(const QString &folder, const QString &candidate)
{
    if (folder.compare(candidate, Qt::CaseInsensitive) == 0)
        return true;
    const QString above = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return candidate.startsWith(above, Qt::CaseInsensitive);
}

bool isProtectedFolder(const QString &path)
{
    // QDir("") is the working directory, whatever that is.
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    const QString folder = QDir::cleanPath(info.absoluteFilePath());
    if (QDir(folder).isRoot())
        return true;
    const QString canonical = info.canonicalFilePath();
    const QStringList candidates = protectedFolders();
    for (const QString &candidate : candidates) {
        const QString clean = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (isSameOrAbove(folder, clean) || (!canonical.isEmpty() && !real.isEmpty() && isSameOrAbove(canonical, real)))
            return true;
    }
    return false;
}

bool isVersionFolderName(const QString &name)
{
    static const QRegularExpression version(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return version.match(name).hasMatch();
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
            && !name.contains(QLatin1Char(':'));
}

QString productBaseFolder(const QString &installDir)
{
    if (installDir.isEmpty())
        return QString();
    QDir parent(QDir::cleanPath(QFileInfo(installDir).absoluteFilePath()));
    if (!parent.cdUp())
        return QString();
    const QString base = parent.absolutePath();
    if (isProtectedFolder(base))
        return QString();
    const QFileInfoList entries =
            parent.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isDir() || !isVersionFolderName(entry.fileName()))
            return QString();
    }
    return base;
}

} // namespace Platform
