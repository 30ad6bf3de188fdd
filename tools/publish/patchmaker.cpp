#include "patchmaker.h"

#include "releasecontent.h"
#include "releaselayout.h"
#include "publishedversions.h"
#include "releaseversion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <algorithm>

namespace {

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Whether a release's file is one to patch from or to: a regular file, not
// empty (bsdiff cannot map an empty file) and within the size limit.
bool patchable(const QFileInfo &info, qint64 sizeLimit)
{
    return info.isFile() && !info.isSymLink() && info.size() > 0 && info.size() <= sizeLimit;
}

} // namespace

PatchMaker::PatchMaker(const QString &releases, const QString &version, int versions, qint64 sizeLimit)
    : m_releases(releases), m_sizeLimit(sizeLimit)
{
    for (const QString &published : publishedVersions(releases)) {
        if (m_sources.size() < versions && compareReleaseVersions(published, version) < 0)
            m_sources.append(published);
    }
}

bool PatchMaker::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool PatchMaker::addPatches(const QString &partial, const QString &relative, ReleaseFile *file)
{
    const QString newFile = QDir(partial).filePath(ReleaseLayout::filePath(relative));
    if (!patchable(QFileInfo(newFile), m_sizeLimit))
        return true;
    // What a client would fetch without a patch: the smallest copy there is.
    qint64 fetched = file->size;
    for (const QString &copy : {ReleaseLayout::gzipPath(relative), ReleaseLayout::zstdPath(relative)}) {
        const QFileInfo info(QDir(partial).filePath(copy));
        if (info.isFile())
            fetched = std::min(fetched, info.size());
    }

    QSet<QString> sources;
    for (const QString &version : qAsConst(m_sources)) {
        const QString oldFile =
                QDir(m_releases).filePath(version + QLatin1Char('/') + ReleaseLayout::filePath(relative));
        if (!patchable(QFileInfo(oldFile), m_sizeLimit))
            continue;
        const QString source = sha256Of(oldFile);
        if (source.isEmpty())
            return fail(QStringLiteral("cannot read %1").arg(oldFile));
        if (source == file->sha256 || sources.contains(source))
            continue;
        sources.insert(source);

        const QString patchFile = QDir(partial).filePath(ReleaseLayout::patchPath(source, relative));
        QDir().mkpath(QFileInfo(patchFile).absolutePath());
        QProcess bsdiff;
        bsdiff.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bsdiff.start(QStringLiteral("bsdiff"), {oldFile, newFile, patchFile});
        if (!bsdiff.waitForFinished(-1) || bsdiff.exitStatus() != QProcess::NormalExit || bsdiff.exitCode() != 0)
            return fail(QStringLiteral("bsdiff could not patch %1 of version %2 (%3); install Debian's bsdiff, or "
                                       "give --patch-from 0")
                                .arg(relative, version, bsdiff.errorString()));
        const qint64 size = QFileInfo(patchFile).size();
        if (size * 2 > fetched) {
            QFile::remove(patchFile);
            QDir(partial).rmpath(QFileInfo(ReleaseLayout::patchPath(source, relative)).path());
            continue;
        }
        const QString patchSha256 = sha256Of(patchFile);
        if (patchSha256.isEmpty())
            return fail(QStringLiteral("cannot read %1").arg(patchFile));
        file->patches.append({source, size, patchSha256});
        ++m_patches;
        m_bytes += size;
    }
    return true;
}
