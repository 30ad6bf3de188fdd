#ifndef RELEASE_H
#define RELEASE_H

#include "compressedcopy.h"
#include "patchmaker.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Publishes a folder as one version of the client: a manifest in the form
// the updater reads and the files laid out for the reference server, as
// RELEASES/VERSION/manifest.xml and RELEASES/VERSION/files/... Beside the
// files, RELEASES/VERSION/zstd/... and RELEASES/VERSION/gzip/... hold a
// compressed copy of each file that compresses by a tenth or more, under the
// same relative name, which the server sends to clients that take that
// coding. With a signer, the manifest also
// carries the signed content (ReleaseContent) and its signature, and
// RELEASES/VERSION/patches/... the patches from earlier versions' files that
// it lists (PatchMaker). The release appears whole or not at all.
class QDir;
class Signer;
struct ReleaseContent;
struct ReleaseFile;

class Release
{
public:
    QString version;
    QString source; // the client's build output
    QString prefix; // the server's base address, ending in "/"
    QStringList notes;
    QString product;                                      // the name a signed release gives
    const Signer *signer = nullptr;                       // none for an unsigned release
    bool withoutUninstaller = false;                      // publish a source that holds no uninstall.exe
    bool keyChanged = false;                              // sign with another key than the newest release's
    int patchVersions = PatchMaker::defaultVersions;      // patch from this many earlier versions' files
    qint64 patchSizeLimit = PatchMaker::defaultSizeLimit; // and no file larger than this
    // The compressed copies written beside the files.
    QVector<CompressedCopy::Coding> copies{CompressedCopy::Coding::Gzip, CompressedCopy::Coding::Zstd};

    bool publishInto(const QString &releases);
    QString errorString() const { return m_error; } // one line for each problem
    QStringList warnings() const { return m_warnings; }
    int fileCount() const { return m_files; }
    qint64 byteCount() const { return m_bytes; }
    // The files that have a copy in a coding, and the copies' bytes.
    int copyCount(CompressedCopy::Coding coding) const { return m_copies.value(coding).files; }
    qint64 copyByteCount(CompressedCopy::Coding coding) const { return m_copies.value(coding).bytes; }
    int patchCount() const { return m_patches; }
    qint64 patchByteCount() const { return m_patchBytes; }

    // Why a file name cannot stand in a manifest, or empty when it can.
    static QString nameProblem(const QString &relativePath);
    // The lock that lets one change into releases at a time.
    static QString lockPath(const QString &releases);

private:
    bool fail(const QString &message);
    // Why version, prefix or source cannot be published, or empty when they can.
    QString requestProblem() const;
    // Why the releases published already forbid this one (an equal version,
    // another key), or empty when they do not.
    QString publishedProblem(const QString &releases) const;
    // The source's files, relative and sorted; false when one cannot be published.
    bool listFiles(const QDir &root, QStringList *files);
    // Copies one file into the partial release with its compressed copies, and describes it.
    bool copyFile(const QDir &root, const QString &relative, const QString &partial, ReleaseFile *file);
    bool writeManifest(const QString &path, const ReleaseContent &content);
    // Opens the finished release to every reader (folders 0755, files
    // 0644), so that a web server's user can serve it whatever the umask.
    bool grantReading(const QString &partial);
    static void removeLeftovers(const QString &releases);

    QString m_error;
    QStringList m_warnings;
    int m_files = 0;
    qint64 m_bytes = 0;
    struct Copies
    {
        int files = 0;
        qint64 bytes = 0;
    };
    QMap<CompressedCopy::Coding, Copies> m_copies;
    int m_patches = 0;
    qint64 m_patchBytes = 0;
};

#endif // RELEASE_H
