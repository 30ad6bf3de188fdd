/*
 * Builds the signing keys from the compiled-in PEM table and logs which of them are trusted.
 */
#include "trustedkeys.h"

#include "trustedkeys_data.h"

#include <QDebug>

QList<SigningKey> builtInSigningKeys()
{
    QList<SigningKey> keys;
    for (const char *pem : builtInSigningKeyPems) {
        // Null entries in the table are skipped. A PEM that does not parse is still added, and the
        // log shows it as not a P-256 key.
        if (pem)
            keys.append(SigningKey::fromPem(QByteArray(pem)));
    }
    return keys;
}

void logTrustedKeys(const QList<SigningKey> &keys)
{
    QStringList ids;
    for (const SigningKey &key : keys)
        ids << (key.isValid() ? key.id : QStringLiteral("(not a P-256 public key)"));
    if (keys.isEmpty())
        qDebug() << "no signing keys built in: releases are installed unchecked";
    else
        qDebug().noquote() << "trusted signing keys:" << ids.join(QLatin1Char(' '));
    if (builtInTrustsTestKey)
        qWarning() << "this build trusts the tests' signing key, whose private half is public: not for release";
}
