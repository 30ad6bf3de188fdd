/*
 * Builds a version's file paths inside its folder and the server addresses the updater requests,
 * by joining the header's constants with the given strings.
 */
#include "releaselayout.h"

namespace ReleaseLayout {

namespace {

QString inFolder(const char *folder, const QString &relative)
{
    return QLatin1String(folder) + QLatin1Char('/') + relative;
}

QString address(const QString &downloadBase, const QString &where, const QString &folder, const QString &name,
                const QString &version)
{
    // The parts are joined as they are: downloadBase ".../getVersionStream.htm", folder "\bin",
    // name "a.exe" and version "2.1.0" give
    // ".../getVersionStream.htm?path=files/\bin/a.exe&version=2.1.0" from fileAddress().
    return downloadBase + QStringLiteral("?path=") + where + folder + QLatin1Char('/') + name
            + QStringLiteral("&version=") + version;
}

} // namespace

QString filePath(const QString &relative)
{
    return inFolder(filesFolder, relative);
}

QString gzipPath(const QString &relative)
{
    return inFolder(gzipFolder, relative);
}

QString zstdPath(const QString &relative)
{
    return inFolder(zstdFolder, relative);
}

QString patchPath(const QString &source, const QString &relative)
{
    return inFolder(patchesFolder, source + QLatin1Char('/') + relative);
}

QString manifestAddress(const QString &server, const QString &version)
{
    return server + QLatin1String(manifestPage) + QStringLiteral("?version=") + version;
}

QString reportAddress(const QString &server)
{
    return server + QLatin1String(reportPage);
}

QString downloadBase(const QString &prefix)
{
    return prefix + QLatin1String(filePage);
}

QString fileAddress(const QString &downloadBase, const QString &folder, const QString &name, const QString &version)
{
    return address(downloadBase, QLatin1String(filesFolder) + QLatin1Char('/'), folder, name, version);
}

QString patchAddress(const QString &downloadBase, const QString &source, const QString &folder, const QString &name,
                     const QString &version)
{
    // No "/" follows the source, because the folder begins with its own separator:
    // "patches/SOURCE\bin/a.exe".
    return address(downloadBase, QLatin1String(patchesFolder) + QLatin1Char('/') + source, folder, name, version);
}

} // namespace ReleaseLayout
