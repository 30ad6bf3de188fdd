#ifndef SIGNEDMANIFESTBUILDER_H
#define SIGNEDMANIFESTBUILDER_H

#include "manifest.h"
#include "manifestbuilder.h"
#include "releasecontent.h"
#include "signer.h"

#include <QCryptographicHash>

// Signed manifests for the tests' fake servers, signed as the publisher
// signs them.

// What a publisher would sign for these files.
inline ReleaseContent releaseContentOf(const QVector<ManifestFile> &files, const QString &prefix,
                                       const QStringList &notes = {}, const QString &version = QStringLiteral("2.1.0"))
{
    ReleaseContent content;
    content.product = QStringLiteral("KestravaLoomi");
    content.version = version;
    content.prefix = prefix;
    content.notes = notes;
    for (const ManifestFile &file : files) {
        content.files.append(
                {file.path,
                 file.name,
                 file.content.size(),
                 QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex()),
                 file.hashOverride.isNull() ? sha1Of(file.content) : file.hashOverride,
                 {}});
    }
    return content;
}

// An XML manifest with content and its signature by the key in keyFile
// added to its root; empty when the key cannot sign.
inline QByteArray withSignature(QByteArray xml, const ReleaseContent &content,
                                const QString &keyFile = testSigningKey())
{
    Signer signer;
    const QByteArray text = content.toText();
    const QByteArray signature = signer.load(keyFile) ? signer.sign(text) : QByteArray();
    if (signature.isEmpty())
        return QByteArray();
    using namespace SignedManifestXml;
    const QByteArray elements = QByteArray("  <") + contentElement + '>' + text.toBase64() + "</" + contentElement
            + ">\n  <" + signatureElement + ' ' + keyAttribute + "=\"" + signer.keyId().toLatin1() + "\">"
            + signature.toBase64() + "</" + signatureElement + ">\n";
    return xml.insert(xml.lastIndexOf("</version>"), elements);
}

// The manifest of manifestXml(), signed by the tests' key.
inline QByteArray signedManifestXml(const QVector<ManifestFile> &files, const QString &prefix,
                                    const QStringList &notes = {}, const QString &version = QStringLiteral("2.1.0"))
{
    return withSignature(manifestXml(files, prefix, notes, version), releaseContentOf(files, prefix, notes, version));
}

#endif // SIGNEDMANIFESTBUILDER_H
