#include "updatework.h"

#include "gzipinflater.h"
#include "manifest.h"
#include "signedmanifest.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/digest.h"
#include "transferguard.h"
#include "updatevalues.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

namespace {

const int hashPiece = 4096;             // bytes read at a time while hashing
const qint64 copyPiece = 1 << 20;       // bytes copied at a time
const qint64 replyBufferSize = 1 << 20; // bytes a download may hold in memory

QString updateServer()
{
    const QString fromEnv = qEnvironmentVariable("LOOMI_UPDATE_SERVER");
    return fromEnv.isEmpty() ? QStringLiteral(LOOMI_DEFAULT_UPDATE_SERVER) : fromEnv;
}

// A request that says which content coding it takes: Qt then leaves the
// answer as it came instead of inflating it whole in memory. Files may come
// as gzip, which the engine inflates in bounded pieces; the manifest is
// read whole, so it is asked for as it is.
QNetworkRequest requestFor(const QString &address, int transferTimeout, const QByteArray &acceptEncoding)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setTransferTimeout(transferTimeout);
    request.setRawHeader("Accept-Encoding", acceptEncoding);
    return request;
}

bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

Platform::Digest::Algorithm algorithmOf(const FileItem &item)
{
    return item.sha256.isEmpty() ? Platform::Digest::Sha1 : Platform::Digest::Sha256;
}

// Whether bytes of this size and digest are the item's file: the size and
// SHA-256 a signed release vouches for, or the manifest's SHA-1.
bool isItemsFile(const FileItem &item, qint64 size, const QString &digestHex)
{
    return (item.size < 0 || size == item.size) && digestHex == (item.sha256.isEmpty() ? item.hashCode : item.sha256);
}

// Copies a file of the current installation into the new one, with its
// permissions, hashing the bytes as they are written: a file that changed
// since it was checked is caught here, not installed. Unlike QFile::copy()
// it does not force every file out to the disk before the next one, which
// made copying a large installation several times slower than cp; a copy
// that is not the item's file is removed.
bool copyFile(const QString &from, const QString &to, const FileItem &item)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Platform::Digest digest(algorithmOf(item));
    QByteArray piece(int(copyPiece), Qt::Uninitialized);
    qint64 size = 0;
    bool ok = true;
    for (;;) {
        const qint64 read = in.read(piece.data(), copyPiece);
        if (read <= 0) {
            ok = read == 0;
            break;
        }
        size += read;
        digest.addData(piece.constData(), read);
        if (interrupted() || out.write(piece.constData(), read) != read) {
            ok = false;
            break;
        }
    }
    ok = ok && out.flush() && out.setPermissions(in.permissions());
    if (ok && !isItemsFile(item, size, digest.hexResult())) {
        qDebug() << "changed since it was checked:" << from;
        ok = false;
    }
    out.close();
    if (!ok)
        out.remove();
    return ok;
}

bool startsWithSeparator(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'));
}

// A manifest entry may only name a file inside the installation: no "..",
// no drive or stream (":"), once backslashes count as separators, and a
// folder that starts with a separator, or the name would be glued onto the
// installation folder's own name.
bool staysInside(const FileItem &item)
{
    if (item.name.isEmpty() || (!item.path.isEmpty() && !startsWithSeparator(item.path)))
        return false;
    QString relative = item.path + QLatin1Char('/') + item.name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')))
            return false;
    }
    return true;
}

// The item's file in the current installation. Without a current
// installation, or with a path that would glue the name onto the
// installation folder's own name, there is none.
QString currentFileName(const FileItem &item)
{
    if (installPath.isEmpty() || !startsWithSeparator(item.path))
        return QString();
    return Platform::localFileName(installPath + item.path + item.name);
}

} // namespace

UpdateWork::UpdateWork(QObject *parent) : QObject(parent), transferTimeout(TransferGuard::transferTimeout()) { }

UpdateWork::~UpdateWork() = default; // the manager and its replies are children

void UpdateWork::start()
{
    const QString address = updateServer() + QStringLiteral("getVersionFile.htm?version=") + appVersion;
    qDebug() << address;
    manager = new QNetworkAccessManager(this);
    QNetworkReply *reply = manager->get(requestFor(address, transferTimeout, "identity"));
    TransferGuard::watch(reply, Manifest::maxBytes);
    connect(
            reply, &QNetworkReply::finished, this, [this, reply] { onVersionReply(reply); }, Qt::DirectConnection);
}

void UpdateWork::onVersionReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        emit error(-1);
        return;
    }
    emit pro(10);
    readManifest(reply->readAll());
}

void UpdateWork::readManifest(const QByteArray &body)
{
    Manifest manifest;
    if (!manifest.read(body)) {
        qDebug() << "manifest refused: not a well-formed manifest within its limits";
        emit error(-1);
        return;
    }
    qDebug() << manifest.version;
    // With keys built in, only a release that one of them signed for this
    // product and version is used, and only as its signed content says.
    if (!trustedSigningKeys.isEmpty() && !adoptSignedContent(&manifest))
        return;
    for (const QString &note : qAsConst(manifest.notes))
        emit content(note);
    manifestInfo = manifest.lists;
    if (manifest.hasPrefix)
        downloadBase = manifest.prefix + QStringLiteral("getVersionStream.htm");
    checkFile();
}

// Replaces what the manifest says by its signed content; false after
// error(-1) when it is not a release signed for this update.
bool UpdateWork::adoptSignedContent(Manifest *manifest)
{
    ReleaseContent release;
    QString why;
    if (!verifySignedManifest(*manifest, trustedSigningKeys, QStringLiteral(LOOMI_PRODUCT), appVersion, &release,
                              &why)) {
        qDebug() << "manifest refused:" << why;
        emit error(-1);
        return false;
    }
    manifest->notes = release.notes;
    manifest->prefix = release.prefix;
    manifest->hasPrefix = true;
    manifest->lists = VersionInfo();
    for (const ReleaseFile &file : qAsConst(release.files)) {
        FileItem item;
        item.name = file.name;
        item.path = file.path;
        item.hashCode = file.sha1;
        item.size = file.size;
        item.sha256 = file.sha256;
        manifest->lists.files.append(item);
    }
    return true;
}

void UpdateWork::checkFile()
{
    emit pro(20);
    if (manifestInfo.files.isEmpty()) {
        emit error(-1);
        return;
    }
    qDebug() << manifestInfo.files.size();

    // A manifest that would place a file outside the new installation is
    // refused before anything is read or written.
    for (const FileItem &item : qAsConst(manifestInfo.files)) {
        if (!staysInside(item)) {
            qDebug() << "unsafe:" << item.path << item.name;
            emit error(-1);
            return;
        }
    }

    for (const FileItem &manifestItem : qAsConst(manifestInfo.files)) {
        if (interrupted())
            return;
        FileItem item = manifestItem;
        const QString local = currentFileName(item);
        if (!local.isEmpty() && QFileInfo::exists(local) && fileMatches(local, item))
            item.localPath = local;
        workInfo.files.append(item);
    }
    emit pro(30);
    workInfo.regs = manifestInfo.regs;
    workInfo.bats = manifestInfo.bats;
    downFile();
}

void UpdateWork::downFile()
{
    emit pro(40);
    for (const FileItem &item : qAsConst(workInfo.files)) {
        if (interrupted() || !placeFile(item))
            return;
    }
    emit pro(70);
    emit pro(100);
}

// Puts one file into the new installation; false after error(-2) was emitted.
bool UpdateWork::placeFile(const FileItem &item)
{
    const QString target = Platform::localFileName(newInstallPath + item.path + QLatin1Char('/') + item.name);

    // A file left by an earlier run into the same folder is kept only when
    // it is already the right one.
    if (QFileInfo(target).isFile()) {
        if (fileMatches(target, item))
            return true;
        QFile::remove(target);
    }

    if (!item.localPath.isEmpty()) {
        qDebug() << "copy";
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!copyFile(item.localPath, target, item)) {
            qDebug() << "copy failed:" << item.localPath << target;
            emit error(-2);
            return false;
        }
        return true;
    }

    const QString address = downloadBase + QStringLiteral("?path=") + QStringLiteral("files/") + item.path
            + QLatin1Char('/') + item.name + QStringLiteral("&version=") + appVersion;
    QString downloadedHash;
    if (!downloadFile(address, target, item, &downloadedHash))
        return false;
    if (!isItemsFile(item, QFileInfo(target).size(), downloadedHash)) {
        // Bytes that are not the release's are of no use, and may be anyone's.
        qDebug() << "hash mismatch:" << target;
        QFile::remove(target);
        emit error(-2);
        return false;
    }
    Platform::keepPermissions(currentFileName(item), target);
    return true;
}

// Streams the reply into the target as its bytes arrive, so memory stays
// bounded whatever the file's size, and hashes the bytes on the way: every
// write is checked, so the hash is that of the file on disk. A body longer
// than the item's signed size is cut off there (after inflating, so that a
// small compressed answer cannot fill the disk either).
bool UpdateWork::downloadFile(const QString &address, const QString &target, const FileItem &item, QString *digestHex)
{
    QNetworkReply *reply = manager->get(requestFor(address, transferTimeout, "gzip"));
    reply->setReadBufferSize(replyBufferSize);
    TransferGuard::watch(reply);

    QFile file(target);
    Platform::Digest hash(algorithmOf(item));
    GzipInflater inflater;
    bool gzip = false;
    qint64 written = 0;
    bool writeFailed = false;
    // The file's own bytes, inflated where they came as gzip.
    const auto write = [&](const char *data, int length) {
        if (item.size >= 0 && written + length > item.size) {
            qDebug() << "longer than signed:" << address;
            return false;
        }
        hash.addData(data, length);
        written += length;
        return file.write(data, length) == length;
    };
    auto drain = [&] {
        if (writeFailed || reply->error() != QNetworkReply::NoError
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
            return;
        if (!file.isOpen()) {
            const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
            gzip = coding == "gzip" || coding == "x-gzip";
            if (!gzip && !coding.isEmpty() && coding != "identity") {
                qDebug() << "content coding not asked for:" << address << coding;
                writeFailed = true;
                reply->abort();
                return;
            }
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                writeFailed = true;
                reply->abort();
                return;
            }
        }
        const QByteArray data = reply->readAll();
        if (!(gzip ? inflater.feed(data, write) : write(data.constData(), data.size()))) {
            writeFailed = true;
            reply->abort();
        }
    };

    QEventLoop loop;
    connect(reply, &QIODevice::readyRead, &loop, drain);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();

    bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError && !writeFailed;
    if (ok) {
        drain(); // the rest of the body, and the file itself for an empty one
        ok = !writeFailed && file.isOpen() && file.flush() && (!gzip || inflater.atEnd());
    }
    file.close();
    if (!reply->isFinished())
        reply->abort(); // the thread is being stopped
    if (!ok)
        qDebug() << "download failed:" << address << reply->errorString();
    reply->deleteLater();

    if (!ok) {
        // A half-written file is of no use to anyone.
        if (file.exists())
            file.remove();
        emit error(-2);
    }
    *digestHex = hash.hexResult();
    return ok;
}

// Whether a file is the item's, by its signed size first, where there is
// one, so that a file of another size is not read at all.
bool UpdateWork::fileMatches(const QString &fileName, const FileItem &item)
{
    const qint64 size = QFileInfo(fileName).size();
    return (item.size < 0 || size == item.size) && isItemsFile(item, size, fileHash(fileName, algorithmOf(item)));
}

QString UpdateWork::fileHash(const QString &fileName, Platform::Digest::Algorithm algorithm)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    Platform::Digest hash(algorithm);
    QByteArray piece(hashPiece, Qt::Uninitialized);
    while (!file.atEnd()) {
        if (interrupted())
            return QString();
        const qint64 read = file.read(piece.data(), hashPiece);
        if (read <= 0)
            break;
        hash.addData(piece.constData(), read);
    }
    return hash.hexResult();
}
