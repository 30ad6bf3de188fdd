#ifndef TRUSTEDKEYS_H
#define TRUSTEDKEYS_H

#include "signingkey.h"

#include <QList>

// The keys this updater trusts, as the build's settings name them (the
// current key and, while a key is rotated, the next). They are compiled in:
// nothing read at run time adds or replaces one. Empty for a build made
// without keys, which installs unsigned releases as older updaters do.
QList<SigningKey> builtInSigningKeys();

// One line at every start: which keys are trusted, and a warning when the
// build trusts the key whose private half is in the tests' fixtures, which
// anyone can sign with.
void logTrustedKeys(const QList<SigningKey> &keys);

#endif // TRUSTEDKEYS_H
