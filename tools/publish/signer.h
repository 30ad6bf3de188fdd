#ifndef SIGNER_H
#define SIGNER_H

#include <QByteArray>
#include <QString>

#include <memory>

// Signs releases with a NIST P-256 private key read from a PEM file
// (as "openssl ecparam -name prime256v1 -genkey" or "openssl genpkey"
// write it): ECDSA over SHA-256, the signature as r then s, 32 bytes each.
class Signer
{
public:
    Signer();
    ~Signer();
    Signer(const Signer &) = delete;
    Signer &operator=(const Signer &) = delete;

    bool load(const QString &pemFile);
    QString errorString() const { return m_error; }
    // The id of the key's public half (SigningKey::idOf), as the updater knows it.
    QString keyId() const { return m_keyId; }
    // Empty when signing failed.
    QByteArray sign(const QByteArray &message) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_error;
    QString m_keyId;
};

#endif // SIGNER_H
