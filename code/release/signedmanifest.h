#ifndef SIGNEDMANIFEST_H
#define SIGNEDMANIFEST_H

#include "releasecontent.h"
#include "signingkey.h"

#include <QList>
#include <QString>

struct Manifest;

// Whether a manifest is a release that one of the trusted keys signed, for
// this product and this version, and whose XML lists say exactly what the
// signed content says (so that nothing an older updater would act on goes
// unchecked). On success content holds the signed content; otherwise why
// names the first cause in one line.
bool verifySignedManifest(const Manifest &manifest, const QList<SigningKey> &trusted, const QString &product,
                          const QString &version, ReleaseContent *content, QString *why);

#endif // SIGNEDMANIFEST_H
