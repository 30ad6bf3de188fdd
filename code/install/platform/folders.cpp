#include "folders.h"

#include "folders_p.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace Platform {

static QStringList protectedFolders()
{
    QStringList folders = systemFolders();
    folders << QDir::homePath() << QDir::tempPath();
    for (auto location :
         {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation, QStandardPaths::ApplicationsLocation,
          QStandardPaths::DownloadLocation, QStandardPaths::HomeLocation, QStandardPaths::PicturesLocation,
          QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation, QStandardPaths::FontsLocation,
          QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
          QStandardPaths::GenericCacheLocation, QStandardPaths::TempLocation}) {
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

ProtectedFolders::ProtectedFolders()
{
    for (const QString &folder : protectedFolders()) {
        m_clean << QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        m_canonical << QFileInfo(folder).canonicalFilePath();
    }
}

bool ProtectedFolders::contains(const QString &path) const
{
    // QDir("") is the working directory, whatever that is.
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    const QString folder = QDir::cleanPath(info.absoluteFilePath());
    if (QDir(folder).isRoot())
        return true;
    const QString canonical = info.canonicalFilePath();
    for (int i = 0; i < m_clean.size(); ++i) {
        const QString &real = m_canonical.at(i);
        if (isSameOrAbove(folder, m_clean.at(i))
            || (!canonical.isEmpty() && !real.isEmpty() && isSameOrAbove(canonical, real)))
            return true;
    }
    return false;
}

bool ProtectedFolders::containsName(const QString &cleanPath) const
{
    if (cleanPath.isEmpty() || QDir(cleanPath).isRoot())
        return true;
    return std::any_of(m_clean.cbegin(), m_clean.cend(),
                       [&cleanPath](const QString &folder) { return isSameOrAbove(cleanPath, folder); })
            || std::any_of(m_canonical.cbegin(), m_canonical.cend(), [&cleanPath](const QString &real) {
                   return !real.isEmpty() && isSameOrAbove(cleanPath, real);
               });
}

bool isProtectedFolder(const QString &path)
{
    return ProtectedFolders().contains(path);
}

bool isLinkOrJunction(const QFileInfo &entry)
{
    return entry.isSymLink() || entry.isJunction();
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
            && !name.contains(QLatin1Char(':'));
}

bool isProductInstallation(const QString &folder, const QString &exe)
{
    const QFileInfo info(folder);
    if (!isPlainName(exe) || isLinkOrJunction(info) || !info.isDir())
        return false;
    const QDir dir(info.absoluteFilePath());
    const QFileInfo client(dir.filePath(exe));
    const QFileInfo uninstaller(dir.filePath(QStringLiteral("uninstall.exe")));
    return client.isFile() && !client.isSymLink() && uninstaller.isFile() && !uninstaller.isSymLink();
}

// Files Explorer writes into a folder by itself: a folder's look and its
// thumbnails, never the user's own.
static bool isExplorersOwn(const QFileInfo &entry)
{
    return entry.isFile() && !entry.isSymLink()
            && (entry.fileName().compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0
                || entry.fileName().compare(QLatin1String("Thumbs.db"), Qt::CaseInsensitive) == 0);
}

ProductFolders productFolders(const QString &installDir, const QString &exe)
{
    ProductFolders folders;
    if (installDir.isEmpty())
        return folders;
    const QString install = QDir::cleanPath(QFileInfo(installDir).absoluteFilePath());
    QDir parent(install);
    if (!parent.cdUp())
        return folders;
    const QString base = parent.absolutePath();
    if (isProtectedFolder(base))
        return folders;
    bool onlyOurs = true;
    const QFileInfoList entries =
            parent.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        if (path.compare(install, Qt::CaseInsensitive) == 0 || isExplorersOwn(entry))
            continue;
        if (isProductInstallation(path, exe))
            folders.siblings << path;
        else
            onlyOurs = false;
    }
    if (onlyOurs && QFileInfo(install).isDir())
        folders.base = base;
    return folders;
}

} // namespace Platform
