#include "updatework.h"

#include "proxycredentials.h"

#include "downloads.h"
#include "leftoverruns.h"
#include "manifest.h"
#include "parallel.h"
#include "patchedfiles.h"
#include "signedmanifest.h"
#include "digest.h"
#include "platform/files.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "proxycredentials.h"
#include "releaselayout.h"
#include "releaseversion.h"
#include "speedfloor.h"
#include "transferguard.h"
#include "verifiedfile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

namespace {

const qint64 readPiece = 1 << 20;     // bytes read at a time while hashing or copying
const qint64 heldCandidate = 4 << 20; // bytes of a copy checked before it is written
const int maxCopyThreads = 4;
const int newFolderNames = 100000; // VERSION.00000 to VERSION.99999

enum class CopyResult { Copied, NotTheFile, Failed };

// Copies a file of the current installation into the new one, with its
// permissions, hashing the bytes as they are written: one read of the file
// both checks it and copies it, and the bytes checked are the bytes
// installed. A candidate of up to heldCandidate bytes is read and checked
// whole before its copy is made: a changed file that kept its size costs no
// file made and removed. Unlike QFile::copy() it does not force every file
// out to the disk before the next one, which made copying a large
// installation several times slower than cp. A copy that is not the item's
// file is removed. A file that cannot be read (the running client or a virus
// scanner may hold it) is not the file either: it is downloaded instead.
CopyResult copyFile(const QString &installation, const QString &from, const QString &to, const FileItem &item,
                    const QThread *engine)
{
    QFile in;
    if (!Platform::openPlainFile(&in, installation, from))
        return CopyResult::NotTheFile;
    // A candidate held whole is taken in one read, and one more finds its end.
    const bool held = item.size >= 0 && item.size <= heldCandidate;
    VerifiedFile out(to, item, held ? heldCandidate : 0);
    if (!out.open())
        return CopyResult::Failed;
    const qint64 pieceSize = held ? item.size + 1 : readPiece;
    bool readable = true;
    QByteArray piece;
    for (;;) {
        if (piece.isDetached())
            piece.resize(int(pieceSize));
        else // held, or none yet
            piece = QByteArray(int(pieceSize), Qt::Uninitialized);
        const qint64 read = in.read(piece.data(), pieceSize);
        if (read <= 0) {
            readable = read == 0;
            break;
        }
        if (engine->isInterruptionRequested())
            out.fail(VerifiedFile::Error::Write);
        piece.truncate(int(read));
        if (!out.write(piece))
            break;
    }
    if (!readable)
        out.fail(VerifiedFile::Error::NotTheFile);
    // As a copy by the system would: the client may look at the time.
    out.keepModificationTime(in.fileTime(QFileDevice::FileModificationTime));
    if (out.commit()) {
        Platform::keepPermissions(from, to);
        return CopyResult::Copied;
    }
    const VerifiedFile::Error error = out.error();
    return error == VerifiedFile::Error::Write || error == VerifiedFile::Error::Open ? CopyResult::Failed
                                                                                     : CopyResult::NotTheFile;
}

// The item's file relative to the installation, with "/" between folders.
QString releaseFileName(const FileItem &item)
{
    const QString relative =
            QString(item.path + QLatin1Char('/') + item.name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return relative.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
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
    const QStringList parts = releaseFileName(item).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')))
            return false;
    }
    return true;
}

} // namespace

UpdateWork::UpdateWork(const UpdateInputs &inputs, Platform::HeldFolder *newFolder, ProxyCredentials *proxyCredentials,
                       QObject *parent)
    : QObject(parent),
      m_inputs(inputs),
      m_newFolder(newFolder),
      m_proxyCredentials(proxyCredentials),
      m_newInstallPath(inputs.newInstallPath)
{
    // A retry continues in the folder an earlier run holds, whatever name
    // that run had to take.
    if (m_newFolder->isHeld())
        m_newInstallPath = QDir::toNativeSeparators(m_newFolder->path());
    qRegisterMetaType<UpdateFailure>();
}

UpdateWork::~UpdateWork() = default; // the manager and its replies are children

// The item's file in the current installation. Without a current
// installation, or with a path that would glue the name onto the
// installation folder's own name, there is none.
QString UpdateWork::currentFileName(const FileItem &item) const
{
    if (m_inputs.installPath.isEmpty() || !startsWithSeparator(item.path))
        return QString();
    return Platform::localFileName(m_inputs.installPath + item.path + item.name);
}

// The item's file in the new installation as its user knows it, for the
// log: the work path leads there through the held folder.
QString UpdateWork::shownFileName(const FileItem &item) const
{
    return QDir::toNativeSeparators(m_newInstallPath + QLatin1Char('/') + releaseFileName(item));
}

void UpdateWork::fail(UpdateFailure failure)
{
    qDebug().noquote() << TransferGuard::printable(QStringLiteral("update failed: ") + failure.kindName()
                                                   + QStringLiteral(" - ") + failure.detail);
    emit tallied(m_bytesCopied, m_bytesPatched, m_bytesDownloaded);
    emit failed(failure);
    emit error(failure.windowCode());
}

void UpdateWork::fail(UpdateFailure::Kind kind, const QString &detail)
{
    UpdateFailure failure;
    failure.kind = kind;
    failure.detail = detail;
    fail(failure);
}

void UpdateWork::failRefused(ManifestRefusal refusal, const QString &why)
{
    qDebug() << "manifest refused:" << why;
    UpdateFailure failure;
    failure.kind = UpdateFailure::Kind::ManifestRefused;
    failure.refusal = refusal;
    failure.detail = why;
    fail(failure);
}

void UpdateWork::start()
{
    const QString address = ReleaseLayout::manifestAddress(m_inputs.server, m_inputs.version);
    qDebug() << address;
    manager = new QNetworkAccessManager(this);
    if (m_proxyCredentials)
        m_proxyCredentials->serve(manager);
    // The manifest is read whole, so it is asked for as it is.
    QNetworkReply *reply = manager->get(TransferGuard::request(address, "identity", m_inputs.limits.timeoutMs));
    TransferGuard::watch(reply, Manifest::maxBytes, new SpeedFloor(m_inputs.limits.floor, reply));
    const auto onFinished = [this, reply] { onVersionReply(reply); };
    connect(reply, &QNetworkReply::finished, this, onFinished, Qt::DirectConnection);
}

void UpdateWork::onVersionReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        const QString why = reply->url().toString() + QStringLiteral(" - ") + TransferGuard::failureOf(reply);
        qDebug().noquote() << "manifest request failed:" << why;
        fail(UpdateFailure::Kind::ManifestUnreachable, why);
        return;
    }
    emit pro(10);
    readManifest(reply->readAll());
}

void UpdateWork::readManifest(const QByteArray &body)
{
    if (isDowngrade())
        return;
    // With keys built in, the signature is checked before the manifest's
    // tree is built, and the tree may hold little more than the signed
    // content says: a manifest costs little more memory than its size,
    // whatever else an answer carries.
    const bool signedOnly = !m_inputs.keys.isEmpty();
    ReleaseContent release;
    if (signedOnly && !readSignedContent(body, &release))
        return;
    Manifest manifest;
    if (!manifest.read(body, signedOnly ? maxManifestNodes(release) : Manifest::noLimit)) {
        qDebug() << "manifest refused: not a well-formed manifest within its limits";
        fail(UpdateFailure::Kind::ManifestMalformed, QStringLiteral("not a well-formed manifest within its limits"));
        return;
    }
    qDebug() << manifest.version;
    // With keys built in, only a release that one of them signed for this
    // product and version is used, and only as its signed content says.
    if (signedOnly && !adoptSignedContent(&manifest, release))
        return;
    for (const QString &note : qAsConst(manifest.notes))
        emit content(note);
    manifestInfo = manifest.lists;
    if (manifest.hasPrefix)
        downloadBase = ReleaseLayout::downloadBase(manifest.prefix);
    checkFile();
}

// An older version than the registered one would bring back whatever the
// newer one fixed: it is refused, unless the build allows it. The same
// version may be installed again, as a repair. True after failing.
bool UpdateWork::isDowngrade()
{
#ifdef LOOMI_ALLOW_DOWNGRADE
    return false;
#else
    const QString &version = m_inputs.version;
    const QString &installed = m_inputs.installedVersion;
    if (!isReleaseVersion(installed) || compareReleaseVersions(version, installed) >= 0)
        return false;
    qDebug() << "manifest refused: version" << version << "is older than the installed version" << installed;
    fail(UpdateFailure::Kind::Downgrade,
         QStringLiteral("version %1 is older than the installed version %2").arg(version, installed));
    return true;
#endif
}

// The release that one of the built-in keys signed for this product and
// version, read from the manifest's signed part alone. False after failing
// when it is not one.
bool UpdateWork::readSignedContent(const QByteArray &body, ReleaseContent *release)
{
    Manifest signedPart;
    if (!signedPart.readSignature(body)) {
        qDebug() << "manifest refused: not a well-formed manifest within its limits";
        fail(UpdateFailure::Kind::ManifestMalformed, QStringLiteral("not a well-formed manifest within its limits"));
        return false;
    }
    QString why;
    const ManifestRefusal refusal = verifySignedContent(signedPart, m_inputs.keys, QStringLiteral(LOOMI_PRODUCT),
                                                        m_inputs.version, release, &why);
    if (refusal != ManifestRefusal::None) {
        failRefused(refusal, why);
        return false;
    }
    return true;
}

// Replaces what the manifest says by its signed content, once its XML lists
// agree with it; false after failing when they do not.
bool UpdateWork::adoptSignedContent(Manifest *manifest, const ReleaseContent &release)
{
    QString why;
    const ManifestRefusal refusal = verifyListsAgree(*manifest, release, &why);
    if (refusal != ManifestRefusal::None) {
        failRefused(refusal, why);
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
        item.patches = file.patches;
        manifest->lists.files.append(item);
    }
    return true;
}

void UpdateWork::checkFile()
{
    emit pro(20);
    if (manifestInfo.files.isEmpty()) {
        fail(UpdateFailure::Kind::ManifestUnsafe, QStringLiteral("no files"));
        return;
    }
    qDebug() << manifestInfo.files.size();

    // A manifest that would place a file outside the new installation, or
    // two different files in one place (Windows ignores case), is refused
    // before anything is read or written. An entry that repeats another
    // (the same place, the same content) is kept once.
    QHash<QString, const FileItem *> targets;
    QList<FileItem> files;
    for (const FileItem &item : qAsConst(manifestInfo.files)) {
        const QString target = releaseFileName(item).toCaseFolded();
        const FileItem *earlier = targets.value(target);
        const bool repeated = earlier && earlier->hashCode == item.hashCode && earlier->size == item.size
                && earlier->sha256 == item.sha256;
        if (!staysInside(item) || (earlier && !repeated)) {
            qDebug() << "unsafe:" << item.path << item.name;
            fail(UpdateFailure::Kind::ManifestUnsafe,
                 QStringLiteral("unsafe: ") + item.path + QLatin1Char(' ') + item.name);
            return;
        }
        if (repeated) {
            qDebug() << "listed twice, kept once:" << item.path << item.name;
            continue;
        }
        targets.insert(target, &item);
        files.append(item);
    }
    manifestInfo.files = files;

    continueStoppedRun();
    if (!holdNewFolder()) {
        fail(UpdateFailure::Kind::NoFolder, QStringLiteral("no name is free beside ") + m_inputs.newInstallPath);
        return;
    }
    for (const FileItem &manifestItem : qAsConst(manifestInfo.files)) {
        if (interrupted())
            return;
        FileItem item = manifestItem;
        const QString local = currentFileName(item);
        if (!local.isEmpty() && isCopyCandidate(local, item))
            item.localPath = local;
        workInfo.files.append(item);
    }
    emit pro(30);
    workInfo.regs = manifestInfo.regs;
    workInfo.bats = manifestInfo.bats;
    downFile();
}

// A run for this version that was stopped part-way left its folder beside
// the new one: its right files are kept rather than fetched again.
void UpdateWork::continueStoppedRun()
{
    QSet<QString> releaseFiles;
    for (const FileItem &item : qAsConst(manifestInfo.files))
        releaseFiles.insert(releaseFileName(item));
    LeftoverRuns::adopt(m_newInstallPath, m_inputs.version, releaseFiles,
                        {m_inputs.installPath, m_inputs.programFolder});
}

// The new installation's folder is this run's own, held from then on: made
// by it, or by an earlier run that it continues (a retry, or a leftover of
// ours moved to the name), which must be a real folder, the updater's own
// and private to it. A name that anything else holds is never used: the
// next free one is, and the window registers that one.
bool UpdateWork::holdNewFolder()
{
    const QString wanted = Platform::localFileName(m_newInstallPath);
    if ((m_newFolder->isHeld() && m_newFolder->isStillAt(wanted)) || m_newFolder->adopt(wanted))
        return true;
    // The names tried are the wanted one's: "VERSION.NNNNN" from its own
    // digits on, or, for a name without them, the name itself and then
    // "NAME.NNNNN"; always beside it, in the folder of versions.
    const QFileInfo info(wanted);
    const QString versions = info.absolutePath();
    QDir().mkpath(versions);
    const QRegularExpressionMatch numbered =
            QRegularExpression(QStringLiteral("^(.*\\.)([0-9]{5})$")).match(info.fileName());
    QString stem = info.fileName() + QLatin1Char('.');
    int first = 0;
    if (numbered.hasMatch()) {
        stem = numbered.captured(1);
        first = numbered.captured(2).toInt();
    } else if (m_newFolder->create(info.absoluteFilePath())) {
        m_newInstallPath = QDir::toNativeSeparators(info.absoluteFilePath());
        return true;
    }
    for (int i = 0; i < newFolderNames; ++i) {
        const QString candidate = versions + QLatin1Char('/') + stem
                + QStringLiteral("%1").arg((first + i) % newFolderNames, 5, 10, QLatin1Char('0'));
        if (m_newFolder->create(candidate)) {
            if (i > 0 || !numbered.hasMatch())
                qDebug() << "the new installation's name was taken; its folder is" << candidate;
            m_newInstallPath = QDir::toNativeSeparators(candidate);
            return true;
        }
    }
    qDebug() << "no name is free for the new installation beside" << wanted;
    return false;
}

void UpdateWork::downFile()
{
    emit pro(40);
    QStringList targets;
    for (const FileItem &item : qAsConst(workInfo.files))
        targets.append(Platform::localFileName(m_newFolder->workPath() + item.path + QLatin1Char('/') + item.name));
    const QVector<Placed> placed = placeAllLocally(targets);
    if (interrupted())
        return;
    QVector<Downloads::File> downloads;
    for (int i = 0; i < workInfo.files.size(); ++i) {
        if (placed.at(i) == Placed::Done)
            m_bytesCopied += QFileInfo(targets.at(i)).size();
    }
    for (int i = 0; i < workInfo.files.size(); ++i) {
        const FileItem &item = workInfo.files.at(i);
        if (placed.at(i) == Placed::Failed) {
            fail(UpdateFailure::Kind::CopyFailed, QStringLiteral("cannot write ") + shownFileName(item));
            return;
        }
        if (placed.at(i) == Placed::ToDownload) {
            downloads.append({item, ReleaseLayout::fileAddress(downloadBase, item.path, item.name, m_inputs.version),
                              targets.at(i), shownFileName(item), currentFileName(item)});
        }
    }
    // What a patch can make from the installed file need not come whole.
    const QVector<Downloads::File> wanted = downloads;
    downloads =
            PatchedFiles(manager, thread(), m_inputs, downloadBase, Platform::localFileName(m_newFolder->workPath()))
                    .make(downloads);
    if (interrupted())
        return;
    QSet<QString> whole; // what is still to come whole
    for (const Downloads::File &file : qAsConst(downloads))
        whole.insert(file.target);
    for (const Downloads::File &file : wanted) {
        if (!whole.contains(file.target))
            m_bytesPatched += QFileInfo(file.target).size();
    }
    if (!downloads.isEmpty()) {
        Downloads transfers(manager, m_inputs.limits);
        const bool arrived = transfers.run(downloads);
        for (int i = 0; i < downloads.size(); ++i) {
            if (transfers.arrived(i))
                m_bytesDownloaded += QFileInfo(downloads.at(i).target).size();
        }
        if (!arrived) {
            UpdateFailure failure;
            failure.kind = UpdateFailure::Kind::DownloadFailed;
            failure.download = transfers.cause();
            failure.detail = transfers.why();
            fail(failure);
            return;
        }
    }
    emit pro(70);
    emit tallied(m_bytesCopied, m_bytesPatched, m_bytesDownloaded);
    emit built(m_newInstallPath);
    emit pro(100);
}

// Places what it can of the files from this machine, on a few threads at
// once: hashing the copies is most of an update's work, and the processor
// has more than one core. A failure stops the rest.
QVector<UpdateWork::Placed> UpdateWork::placeAllLocally(const QStringList &targets)
{
    QVector<Placed> placed(targets.size(), Placed::ToDownload);
    Placed *results = placed.data(); // one slot a file: no thread detaches or resizes anything
    forEachIndex(targets.size(), qBound(1, QThread::idealThreadCount(), maxCopyThreads), [&](int i) {
        if (interrupted())
            return false;
        results[i] = placeLocally(workInfo.files.at(i), targets.at(i));
        return results[i] != Placed::Failed;
    });
    return placed;
}

bool UpdateWork::interrupted() const
{
    return thread()->isInterruptionRequested();
}

// Places a file from what is on this machine: a right file left by an
// earlier run into the same folder, or a copy of the current installation's.
UpdateWork::Placed UpdateWork::placeLocally(const FileItem &item, const QString &target)
{
    if (QFileInfo(target).isFile()) {
        if (fileMatches(target, item))
            return Placed::Done;
        QFile::remove(target);
    }
    if (item.localPath.isEmpty())
        return Placed::ToDownload;
    qDebug() << "copy";
    switch (copyFile(m_inputs.installPath, item.localPath, target, item, thread())) {
    case CopyResult::Copied:
        return Placed::Done;
    case CopyResult::NotTheFile:
        qDebug() << "not the release's file, downloading it instead:" << item.localPath;
        return Placed::ToDownload;
    case CopyResult::Failed:
        break;
    }
    qDebug() << "copy failed:" << item.localPath << shownFileName(item);
    return Placed::Failed;
}

// Whether the current installation's file may be the item's, to be copied
// and checked in one read. For a signed release its size decides, read from
// the entry without opening it; the copy opens it as a plain file reached
// without a link, and checks the bytes, or downloads it instead. An unsigned
// manifest gives no size, so its hash decides, read from a plain file only:
// a link, device or pipe is downloaded instead.
bool UpdateWork::isCopyCandidate(const QString &fileName, const FileItem &item)
{
    if (item.isSigned()) {
        const QFileInfo entry(fileName);
        // A shortcut (.lnk) is a file like any other here, unlike a link.
        return !entry.isSymbolicLink() && !entry.isJunction() && entry.isFile() && entry.size() == item.size;
    }
    QFile file;
    if (!Platform::openPlainFile(&file, m_inputs.installPath, fileName))
        return false;
    return item.isMatchedBy(file.size(), Crypto::Digest::hexHashOf(digestAlgorithm(item), &file, thread()));
}

// Whether a file is the item's, by its signed size first, where there is
// one, so that a file of another size is not read at all.
bool UpdateWork::fileMatches(const QString &fileName, const FileItem &item)
{
    const qint64 size = QFileInfo(fileName).size();
    return (item.size < 0 || size == item.size)
            && item.isMatchedBy(size, Crypto::Digest::hexHashOfFile(digestAlgorithm(item), fileName, thread()));
}
