#include "publishedversions.h"

#include "manifest.h"
#include "releaselayout.h"
#include "releaseversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QString manifestPath(const QString &releases, const QString &version)
{
    return QDir(releases).filePath(version + QLatin1Char('/') + QLatin1String(ReleaseLayout::manifestName));
}

} // namespace

QStringList publishedVersions(const QString &releases)
{
    QStringList versions;
    const QStringList folders = QDir(releases).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &folder : folders) {
        if (isReleaseVersion(folder) && QFileInfo(manifestPath(releases, folder)).isFile())
            versions.append(folder);
    }
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return compareReleaseVersions(a, b) > 0; });
    return versions;
}

QString publishedSigningKey(const QString &releases, const QString &version)
{
    QFile file(manifestPath(releases, version));
    Manifest manifest;
    if (!file.open(QIODevice::ReadOnly) || !manifest.read(file.readAll()))
        return QString();
    return manifest.signatureKey;
}
