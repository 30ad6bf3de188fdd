#ifndef SIGNEDMANIFEST_H
#define SIGNEDMANIFEST_H

#include "releasecontent.h"
#include "signingkey.h"

#include <QList>
#include <QString>

struct Manifest;

// Why a manifest was refused, for the code to tell causes apart; the log
// gets the line that verifySignedManifest() writes beside it.
enum class ManifestRefusal {
    None,             // accepted
    Unsigned,         // neither a signed content nor a signature
    NotOneSignature,  // more or fewer than one of each
    UntrustedKey,     // signed with a key this updater does not trust
    NotBase64,        // the signed content or the signature
    BadSignature,     // the signature does not match the signed content
    MalformedContent, // the signed content is not in its form
    OtherProduct,     // signed for another product
    OtherVersion,     // signed for another version: an older release replayed, say
    ListsDiffer,      // the XML lists say other than the signed content
};

// The first half of verifySignedManifest(): whether the signed content and
// signature (all that Manifest::readSignature() reads) are a release that one
// of the trusted keys signed for this product and version. The XML lists are
// not looked at.
ManifestRefusal verifySignedContent(const Manifest &manifest, const QList<SigningKey> &trusted, const QString &product,
                                    const QString &version, ReleaseContent *content, QString *why);

// The second half: whether the XML lists, which older updaters act on, say
// exactly what the signed content says.
ManifestRefusal verifyListsAgree(const Manifest &manifest, const ReleaseContent &content, QString *why);

// How many nodes the tree of a manifest that says no more than content may
// hold: what Manifest::read() needs to build no more than that.
qint64 maxManifestNodes(const ReleaseContent &content);

// Whether a manifest is a release that one of the trusted keys signed, for
// this product and this version, and whose XML lists say exactly what the
// signed content says (so that nothing an older updater would act on goes
// unchecked): both halves above. On success content holds the signed
// content; otherwise the first cause is returned and why describes it in
// one line.
ManifestRefusal verifySignedManifest(const Manifest &manifest, const QList<SigningKey> &trusted, const QString &product,
                                     const QString &version, ReleaseContent *content, QString *why);

#endif // SIGNEDMANIFEST_H
