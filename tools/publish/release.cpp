#include "release.h"

#include "compressedcopy.h"
#include "manifest.h"
#include "patchmaker.h"
#include "publishedversions.h"
#include "releasecontent.h"
#include "releaselayout.h"
#include "releaseversion.h"
#include "signer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

#include <algorithm>

namespace {

const qint64 copyPiece = 1 << 20; // bytes copied at a time

// What a published release's folders and files allow: everyone reads, only
// the publisher writes.
const QFileDevice::Permissions publishedFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOther;
const QFileDevice::Permissions publishedFile =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The manifest's path of a file's folder: the installation-relative folder
// between backslashes ("\\" for the top), so that the updater's local name
// (installation + path + name) and its download address both work on
// Windows and elsewhere.
QString manifestPath(const QString &relativeFolder)
{
    if (relativeFolder.isEmpty() || relativeFolder == QLatin1String("."))
        return QStringLiteral("\\");
    return QLatin1Char('\\') + QString(relativeFolder).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('\\');
}

} // namespace

bool Release::fail(const QString &message)
{
    m_error = message;
    return false;
}

QString Release::nameProblem(const QString &relativePath)
{
    for (const QString &part : relativePath.split(QLatin1Char('/'))) {
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || QStringLiteral("\\:<>\"|?*").contains(c))
                return QStringLiteral("\"%1\" holds a character that a Windows file name cannot").arg(relativePath);
        }
        if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            return QStringLiteral("\"%1\" ends a name with a dot or blank, which Windows drops").arg(relativePath);
        // Windows takes these for devices, whatever follows the first dot.
        static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                               QRegularExpression::CaseInsensitiveOption);
        if (device.match(part).hasMatch())
            return QStringLiteral("\"%1\" is named as a Windows device").arg(relativePath);
        // The updater puts names into its download addresses as they are.
        for (const QChar c : part) {
            if (QStringLiteral("&#+%=").contains(c))
                return QStringLiteral("\"%1\" holds \"%2\", which the updater cannot put into a download address")
                        .arg(relativePath, c);
        }
    }
    return QString();
}

void Release::removeLeftovers(const QString &releases)
{
    const QFileInfoList leftovers = QDir(releases).entryInfoList({QStringLiteral(".*.partial-*")},
                                                                 QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &leftover : leftovers)
        QDir(leftover.absoluteFilePath()).removeRecursively();
}

QString Release::requestProblem() const
{
    if (!isReleaseVersion(version))
        return QStringLiteral("\"%1\" is not a version: digits separated by single dots, as in 2.1.0").arg(version);
    const QUrl address(prefix, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || address.host().isEmpty() || address.hasQuery() || address.hasFragment())
        return QStringLiteral("\"%1\" is not an absolute http:// or https:// address to fetch the files from")
                .arg(prefix);
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir() || !sourceInfo.isReadable())
        return QStringLiteral("%1 is not a readable folder").arg(source);
    return QString();
}

QString Release::publishedProblem(const QString &releases) const
{
    const QStringList published = publishedVersions(releases);
    for (const QString &other : published) {
        if (compareReleaseVersions(other, version) == 0)
            return QStringLiteral("version %1 is published already as %2 in %3: versions that compare equal are one "
                                  "version")
                    .arg(version, other, releases);
    }
    if (published.isEmpty() || keyChanged)
        return QString();
    // Updaters in the field trust the key the newest release was signed with.
    const QString newest = published.first();
    const QString earlierKey = publishedSigningKey(releases, newest);
    const QString key = signer ? signer->keyId() : QString();
    if (earlierKey.isEmpty() || earlierKey == key)
        return QString();
    return QStringLiteral("version %1 was signed with key %2, and this release %3: updaters that trust only that key "
                          "would refuse it (\"File list error\"). Sign with that key, or give --key-changed when the "
                          "change is on purpose and the updaters installed trust the new key")
            .arg(newest, earlierKey, signer ? QStringLiteral("with key %1").arg(key) : QStringLiteral("is unsigned"));
}

bool Release::listFiles(const QDir &root, QStringList *files)
{
    // Windows ignores case: two names that differ only in it would be one file there.
    QHash<QString, QString> byFoldedName;
    auto clash = [&byFoldedName](const QString &name) {
        const auto earlier = byFoldedName.constFind(name.toCaseFolded());
        return earlier == byFoldedName.constEnd() || *earlier == name ? QString() : *earlier;
    };
    // Every file that cannot be published is named, so that one run shows them all.
    QStringList problems;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        const QString problem = it.fileInfo().isSymLink()
                ? QStringLiteral("\"%1\" is a link; publish what it points to instead").arg(relative)
                : !it.fileInfo().isFile() ? QStringLiteral("\"%1\" is not a regular file").arg(relative)
                                          : nameProblem(relative);
        if (problem.isEmpty())
            files->append(relative);
        else
            problems.append(problem);
    }
    if (files->isEmpty() && problems.isEmpty())
        return fail(QStringLiteral("%1 holds no files").arg(source));
    std::sort(files->begin(), files->end());
    std::sort(problems.begin(), problems.end());

    for (const QString &relative : qAsConst(*files)) {
        // The file itself and every folder above it: a file "Data" and a folder "data" clash too.
        for (int end = relative.indexOf(QLatin1Char('/'));; end = relative.indexOf(QLatin1Char('/'), end + 1)) {
            const QString name = relative.left(end);
            const QString other = clash(name);
            if (!other.isEmpty())
                problems.append(QStringLiteral("\"%1\" and \"%2\" would be one name on Windows, which ignores case")
                                        .arg(other, name));
            else
                byFoldedName.insert(name.toCaseFolded(), name);
            if (end < 0)
                break;
        }
    }
    if (!withoutUninstaller && !byFoldedName.contains(QStringLiteral("uninstall.exe")))
        problems.append(QStringLiteral("%1 holds no uninstall.exe, so what the updater installs could not be removed; "
                                       "add it, or give --without-uninstaller")
                                .arg(source));
    if (!problems.isEmpty())
        return fail(problems.join(QLatin1Char('\n')));
    if (!byFoldedName.contains(QStringLiteral("updater.exe")))
        m_warnings.append(QStringLiteral("%1 holds no updater.exe: the installations of this version cannot update "
                                         "themselves to the next one")
                                  .arg(source));
    return true;
}

bool Release::copyFile(const QDir &root, const QString &relative, const QString &partial, ReleaseFile *file)
{
    QFile in(root.filePath(relative));
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(relative, in.errorString()));
    const QString copyPath = QDir(partial).filePath(ReleaseLayout::filePath(relative));
    QDir().mkpath(QFileInfo(copyPath).absolutePath());
    QFile out(copyPath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(copyPath, out.errorString()));
    std::vector<std::unique_ptr<CompressedCopy>> compressed;
    QStringList compressedPaths;
    for (const CompressedCopy::Coding coding : qAsConst(copies)) {
        const QString path = QDir(partial).filePath(CompressedCopy::placeOf(coding, relative));
        compressed.push_back(CompressedCopy::make(coding, path, in.size()));
        compressedPaths.append(path);
        if (!compressed.back()->open())
            return fail(QStringLiteral("cannot write %1: %2").arg(path, compressed.back()->errorString()));
    }

    // One read of the file gives the copy, the compressed copies and both hashes.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    qint64 size = 0;
    for (;;) {
        const QByteArray piece = in.read(copyPiece);
        if (piece.isEmpty())
            break;
        sha1.addData(piece);
        sha256.addData(piece);
        if (out.write(piece) != piece.size())
            return fail(QStringLiteral("cannot write %1: %2").arg(copyPath, out.errorString()));
        for (size_t i = 0; i < compressed.size(); ++i) {
            if (!compressed[i]->write(piece))
                return fail(QStringLiteral("cannot write %1: %2")
                                    .arg(compressedPaths[int(i)], compressed[i]->errorString()));
        }
        size += piece.size();
    }
    if (in.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read %1: %2").arg(relative, in.errorString()));
    if (!out.flush())
        return fail(QStringLiteral("cannot write %1: %2").arg(copyPath, out.errorString()));
    for (size_t i = 0; i < compressed.size(); ++i) {
        if (!compressed[i]->finish())
            return fail(
                    QStringLiteral("cannot write %1: %2").arg(compressedPaths[int(i)], compressed[i]->errorString()));
        if (compressed[i]->kept()) {
            Copies &count = m_copies[copies[int(i)]];
            ++count.files;
            count.bytes += compressed[i]->size();
        }
    }

    ++m_files;
    m_bytes += size;
    const QFileInfo info(relative);
    file->path = manifestPath(info.path());
    file->name = info.fileName();
    file->size = size;
    file->sha256 = QString::fromLatin1(sha256.result().toHex());
    file->sha1 = QString::fromLatin1(sha1.result().toHex());
    return true;
}

bool Release::writeManifest(const QString &path, const ReleaseContent &content)
{
    Manifest manifest;
    manifest.version = version;
    manifest.notes = notes;
    manifest.prefix = prefix;
    manifest.hasPrefix = true;
    for (const ReleaseFile &file : content.files) {
        FileItem item;
        item.name = file.name;
        item.path = file.path;
        item.hashCode = file.sha1;
        manifest.lists.files.append(item);
    }
    if (signer) {
        const QByteArray text = content.toText();
        const QByteArray signature = signer->sign(text);
        if (signature.isEmpty())
            return fail(QStringLiteral("cannot sign the release"));
        manifest.signedContent = text.toBase64();
        manifest.signature = signature.toBase64();
        manifest.signatureKey = signer->keyId();
    }
    QSaveFile manifestFile(path);
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(manifest.toXml()) < 0 || !manifestFile.commit())
        return fail(QStringLiteral("cannot write the manifest: %1").arg(manifestFile.errorString()));
    return true;
}

bool Release::grantReading(const QString &partial)
{
    // The release is still the folder that QTemporaryDir made private to
    // this process, and holds only what this publish wrote: no name below
    // it leads anywhere else.
    QDirIterator it(partial, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !(info.isDir() || info.isFile()))
            return fail(QStringLiteral("%1 appeared in the release while it was written").arg(path));
        if (!QFile::setPermissions(path, info.isDir() ? publishedFolder : publishedFile))
            return fail(QStringLiteral("cannot open %1 to readers").arg(path));
    }
    if (!QFile::setPermissions(partial, publishedFolder))
        return fail(QStringLiteral("cannot open %1 to readers").arg(partial));
    return true;
}

QString Release::lockPath(const QString &releases)
{
    return QDir(releases).filePath(QStringLiteral(".publish.lock"));
}

bool Release::publishInto(const QString &releases)
{
    const QString problem = requestProblem();
    if (!problem.isEmpty())
        return fail(problem);
    const QDir root(QFileInfo(source).absoluteFilePath());
    QStringList files;
    if (!listFiles(root, &files))
        return false;
    // Folders made here for the releases are opened to readers too; one
    // that was there keeps what its owner gave it.
    QStringList made;
    for (QFileInfo folder(QFileInfo(releases).absoluteFilePath());
         !folder.exists() && !folder.isSymLink() && !folder.isRoot(); folder.setFile(folder.absolutePath()))
        made.prepend(folder.absoluteFilePath());
    if (!QDir().mkpath(releases))
        return fail(QStringLiteral("cannot create %1").arg(releases));
    for (const QString &folder : qAsConst(made)) {
        if (!QFile::setPermissions(folder, publishedFolder))
            return fail(QStringLiteral("cannot open %1 to readers").arg(folder));
    }
    const QString target = QDir(releases).filePath(version);

    // One publish at a time: under the lock, a partial release left beside
    // the others is what a publish that was killed left.
    QLockFile lock(lockPath(releases));
    if (!lock.tryLock(60000))
        return fail(QStringLiteral("another publish into %1 is still running").arg(releases));
    // Every address of a version must stay the same: caches may hold it.
    if (QFileInfo::exists(target))
        return fail(QStringLiteral("version %1 is published already in %2").arg(version, releases));
    const QString refusal = publishedProblem(releases);
    if (!refusal.isEmpty())
        return fail(refusal);
    removeLeftovers(releases);

    // Built beside its final place, then renamed into it in one step.
    QTemporaryDir partial(QDir(releases).filePath(QStringLiteral(".%1.partial-XXXXXX").arg(version)));
    if (!partial.isValid())
        return fail(QStringLiteral("cannot write into %1").arg(releases));

    ReleaseContent content;
    content.product = product;
    content.version = version;
    content.prefix = prefix;
    content.notes = notes;
    for (const QString &relative : qAsConst(files)) {
        ReleaseFile file;
        if (!copyFile(root, relative, partial.path(), &file))
            return false;
        content.files.append(file);
    }
    // A signed release lists its patches; an unsigned one could not vouch for them.
    PatchMaker patches(releases, version, signer ? patchVersions : 0, patchSizeLimit);
    for (int i = 0; i < files.size(); ++i) {
        if (!patches.addPatches(partial.path(), files.at(i), &content.files[i]))
            return fail(patches.errorString());
    }
    m_patches = patches.patchCount();
    m_patchBytes = patches.patchBytes();
    if (!writeManifest(partial.filePath(QLatin1String(ReleaseLayout::manifestName)), content)
        || !grantReading(partial.path()))
        return false;

    if (!QDir().rename(partial.path(), target))
        return fail(QStringLiteral("cannot move the release into %1").arg(target));
    partial.setAutoRemove(false);
    return true;
}
