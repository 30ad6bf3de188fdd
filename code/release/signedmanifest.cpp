/*
 * Checks a manifest's signature and holds its XML lists to the signed release text.
 * verifySignedContent() checks the counts of signed contents and signatures, the trusted key,
 * strict base64 and the P-256 signature. Only then does it parse the verified bytes with
 * ReleaseContent::read() and match product and version. verifyListsAgree() compares the lists with
 * that parsed content, and verifySignedManifest() runs the two in turn. Each step returns its own
 * refusal with a one-line reason in why.
 */
#include "signedmanifest.h"

#include "manifest.h"
#include "signature.h"

namespace {

ManifestRefusal refuse(QString *why, ManifestRefusal cause, const QString &reason)
{
    *why = reason;
    return cause;
}

QByteArray strictBase64(const QByteArray &text, bool *ok)
{
    const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(decoded) && !text.isEmpty();
    return *decoded;
}

bool sameFiles(const QList<FileItem> &listed, const QVector<ReleaseFile> &signedFiles)
{
    // Files are compared in order, on path, name and the SHA-1 that the manifest calls hashCode;
    // size, SHA-256 and patches are not compared here.
    if (listed.size() != signedFiles.size())
        return false;
    for (int i = 0; i < listed.size(); ++i) {
        const FileItem &item = listed.at(i);
        const ReleaseFile &file = signedFiles.at(i);
        if (item.path != file.path || item.name != file.name || item.hashCode != file.sha1)
            return false;
    }
    return true;
}

// Where the XML lists, which older updaters act on, say anything other than
// the signed content; empty when they agree.
QString disagreement(const Manifest &manifest, const ReleaseContent &content)
{
    // The first difference found names the result, checked as version, notes, prefix, files, then
    // any plugin, reg or bat entries. The signed content has no lines for those last three, so
    // they must be absent.
    if (manifest.version != content.version)
        return QStringLiteral("version");
    if (manifest.notes != content.notes)
        return QStringLiteral("notes");
    // A missing prefix counts as a difference even when the signed prefix is empty.
    if (!manifest.hasPrefix || manifest.prefix != content.prefix)
        return QStringLiteral("prefix");
    if (!sameFiles(manifest.lists.files, content.files))
        return QStringLiteral("files");
    if (!manifest.lists.plugins.isEmpty() || !manifest.lists.regs.isEmpty() || !manifest.lists.bats.isEmpty())
        return QStringLiteral("plugins, regs or bats");
    return QString();
}

} // namespace

ManifestRefusal verifySignedContent(const Manifest &manifest, const QList<SigningKey> &trusted, const QString &product,
                                    const QString &version, ReleaseContent *content, QString *why)
{
    // Neither part at all gets its own refusal, Unsigned, apart from a wrong count.
    if (manifest.signedCount == 0 && manifest.signatureCount == 0)
        return refuse(why, ManifestRefusal::Unsigned, QStringLiteral("the manifest is not signed"));
    if (manifest.signedCount != 1 || manifest.signatureCount != 1)
        return refuse(why, ManifestRefusal::NotOneSignature,
                      QStringLiteral("the manifest holds %1 signed contents and %2 signatures, not one of each")
                              .arg(manifest.signedCount)
                              .arg(manifest.signatureCount));

    const SigningKey *key = nullptr;
    // When several trusted keys share the id, the last valid one is used; invalid keys, whose id
    // is empty, never match.
    for (const SigningKey &candidate : trusted) {
        if (candidate.isValid() && candidate.id == manifest.signatureKey)
            key = &candidate;
    }
    if (!key)
        return refuse(why, ManifestRefusal::UntrustedKey,
                      QStringLiteral("the manifest is signed with a key this updater does not trust: \"%1\"")
                              .arg(manifest.signatureKey.left(64)));

    bool contentOk = false;
    bool signatureOk = false;
    const QByteArray text = strictBase64(manifest.signedContent, &contentOk);
    const QByteArray signature = strictBase64(manifest.signature, &signatureOk);
    if (!contentOk || !signatureOk)
        return refuse(why, ManifestRefusal::NotBase64,
                      QStringLiteral("the manifest's signed content or signature is not base64"));
    // The signature covers the decoded bytes, so read() below only parses bytes that a trusted key
    // signed.
    if (!Crypto::verifyP256Signature(key->point, text, signature))
        return refuse(why, ManifestRefusal::BadSignature,
                      QStringLiteral("the manifest's signature by key %1 does not match its content").arg(key->id));

    ReleaseContent release;
    // read() writes its own reason into why.
    if (release.read(text, why) != ReleaseContent::Refusal::None)
        return ManifestRefusal::MalformedContent;
    if (release.product != product)
        return refuse(why, ManifestRefusal::OtherProduct,
                      QStringLiteral("the manifest is signed for the product \"%1\", not \"%2\"")
                              .arg(release.product, product));
    if (release.version != version)
        return refuse(
                why, ManifestRefusal::OtherVersion,
                QStringLiteral("the manifest is signed for version \"%1\", not \"%2\"").arg(release.version, version));
    *content = release;
    return ManifestRefusal::None;
}

ManifestRefusal verifySignedManifest(const Manifest &manifest, const QList<SigningKey> &trusted, const QString &product,
                                     const QString &version, ReleaseContent *content, QString *why)
{
    ReleaseContent release;
    // The result goes to a local first, so content is written only when both halves accept.
    ManifestRefusal refusal = verifySignedContent(manifest, trusted, product, version, &release, why);
    if (refusal == ManifestRefusal::None)
        refusal = verifyListsAgree(manifest, release, why);
    if (refusal == ManifestRefusal::None)
        *content = release;
    return refusal;
}

ManifestRefusal verifyListsAgree(const Manifest &manifest, const ReleaseContent &content, QString *why)
{
    const QString differs = disagreement(manifest, content);
    if (!differs.isEmpty())
        return refuse(why, ManifestRefusal::ListsDiffer,
                      QStringLiteral("the manifest's XML lists and its signed content differ in: %1").arg(differs));
    return ManifestRefusal::None;
}

qint64 maxManifestNodes(const ReleaseContent &content)
{
    // The root, its lists, the prefix, the signed content and the signature
    // with their texts, and a few to spare; a note is an element and a text.
    const qint64 fixed = 32;
    // For 3 files and 2 notes: 32 + 3 + 2 × 2 = 39 nodes.
    return fixed + content.files.size() + 2 * qint64(content.notes.size());
}
