#ifndef MANIFEST_H
#define MANIFEST_H

#include "releasecontent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// How a manifest carries a signed release, beside the lists that older
// updaters read: the content's text in base64 in one element, and the
// signature over it in base64 in another, with its key's id in an attribute.
namespace SignedManifestXml {
constexpr char contentElement[] = "signed";
constexpr char signatureElement[] = "signature";
constexpr char keyAttribute[] = "key";
} // namespace SignedManifestXml

// One file of a version manifest.
struct FileItem
{
    QString name;
    QString path;      // folder relative to the installation root, as the manifest gives it
    QString hashCode;  // SHA-1 of the content, lower-case hexadecimal
    QString localPath; // an identical file in the current installation, if any
    // What a signed release vouches for; -1 and empty for an unsigned one,
    // whose files are checked by hashCode alone.
    qint64 size = -1;
    QString sha256;
    QVector<FilePatch> patches; // from earlier releases' files, which a signed release may list

    bool isSigned() const { return !sha256.isEmpty(); }
    // Whether bytes of this size and digest are this file: the size and
    // SHA-256 a signed release vouches for, or the manifest's SHA-1.
    bool isMatchedBy(qint64 bytes, const QString &digestHex) const
    {
        return (size < 0 || bytes == size) && digestHex == (isSigned() ? sha256 : hashCode);
    }
};

// The lists of one version manifest.
struct VersionInfo
{
    QList<FileItem> files;
    QList<FileItem> plugins;
    QStringList regs;
    QStringList bats;
};

// A version manifest as the update server sends it: the root element's
// children "files", "plugins", "regs" and "bats" are lists whose entries are
// merged in document order, "note"s are release notes and the last "prefix"
// is the download server's base address. A signed release adds its signed
// content and signature (SignedManifestXml), which updaters that know
// nothing of signatures skip. Other elements are skipped.
struct Manifest
{
    // Limits of what is read. A real manifest is three levels deep (the
    // root, a list, an entry) and takes about 150 bytes a file, and about
    // 200 more for the file's line in a signed release, so 16 MiB holds some
    // 45,000 files of a signed release; the parser builds a tree of the
    // whole document and recurses once a level, so neither may grow without
    // bound.
    static constexpr qint64 maxBytes = 16 << 20;
    static constexpr int maxDepth = 16;

    QString version; // the root element's "version" attribute
    QStringList notes;
    QString prefix;
    bool hasPrefix = false;
    VersionInfo lists;
    QByteArray signedContent; // base64, as the element holds it
    QByteArray signature;     // base64, as the element holds it
    QString signatureKey;
    int signedCount = 0; // how many of each element there were
    int signatureCount = 0;

    static constexpr qint64 noLimit = -1;

    // False for a document that is not well-formed XML or exceeds the
    // limits; maxNodes, where given, bounds the nodes of the tree that is
    // built (elements, texts, comments), and is checked before it is built.
    bool read(const QByteArray &body, qint64 maxNodes = noLimit);
    // Reads the signed content and its signature only (and how many of each
    // there are), in one pass that builds no tree: what decides whether the
    // rest of the document is worth a tree.
    bool readSignature(const QByteArray &body);
    // The document as a publisher writes it: the notes, the prefix, the
    // lists that have entries and, when there is one, the signed content
    // with its signature. What read() takes back.
    QByteArray toXml() const;
};

#endif // MANIFEST_H
