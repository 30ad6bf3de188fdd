#include "withdrawal.h"

#include "release.h"
#include "releaselayout.h"
#include "releaseversion.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

Withdrawal::Result Withdrawal::withdraw(const QString &releases, const QString &version, QString *error)
{
    if (!isReleaseVersion(version)) {
        *error = QStringLiteral("\"%1\" is not a version (digits and dots)").arg(version);
        return Result::Failed;
    }
    const QDir release(QDir(releases).filePath(version));
    if (!QFileInfo(release.filePath(QLatin1String(ReleaseLayout::manifestName))).isFile()) {
        *error = QStringLiteral("version %1 is not published in %2").arg(version, releases);
        return Result::Failed;
    }
    // Not beside a publish that is still writing.
    QLockFile lock(Release::lockPath(releases));
    if (!lock.tryLock(60000)) {
        *error = QStringLiteral("another publish into %1 is still running").arg(releases);
        return Result::Failed;
    }
    const QString markerPath = release.filePath(QLatin1String(ReleaseLayout::withdrawnName));
    if (QFileInfo::exists(markerPath))
        return Result::AlreadyWithdrawn;
    QSaveFile marker(markerPath);
    const QByteArray when = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8();
    if (!marker.open(QIODevice::WriteOnly) || marker.write("withdrawn " + when + '\n') < 0 || !marker.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(markerPath, marker.errorString());
        return Result::Failed;
    }
    QFile::setPermissions(markerPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return Result::Withdrawn;
}
