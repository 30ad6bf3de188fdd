#ifndef SIGNINGKEY_H
#define SIGNINGKEY_H

#include <QByteArray>
#include <QString>

// The public half of a key that releases are signed with: a NIST P-256
// point. Its id, which a manifest's signature names, is the first 16
// hexadecimal characters of the SHA-256 of the key's DER
// SubjectPublicKeyInfo, the form "openssl ec -pubout -outform DER" writes.
struct SigningKey
{
    QString id;
    QByteArray point; // x then y, 32 bytes each, big-endian

    bool isValid() const { return !id.isEmpty(); }

    // The key of a PEM "PUBLIC KEY" block, or an invalid key when the text
    // holds anything else.
    static SigningKey fromPem(const QByteArray &pem);
    static QString idOf(const QByteArray &subjectPublicKeyInfo);
};

#endif // SIGNINGKEY_H
