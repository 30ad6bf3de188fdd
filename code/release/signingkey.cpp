#include "signingkey.h"

#include <QCryptographicHash>

namespace {

const int pointSize = 64;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 x y } }:
// everything before the point is the same for every P-256 key. Built on
// first use: the built-in keys are read before main().
const QByteArray &p256InfoPrefix()
{
    static const QByteArray prefix = QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200"
                                                         "04");
    return prefix;
}

} // namespace

SigningKey SigningKey::fromPem(const QByteArray &pem)
{
    const QByteArray begin = "-----BEGIN PUBLIC KEY-----";
    const QByteArray end = "-----END PUBLIC KEY-----";
    const QByteArray text = pem.trimmed();
    if (!text.startsWith(begin) || !text.endsWith(end))
        return SigningKey();
    QByteArray body = text.mid(begin.size(), text.size() - begin.size() - end.size());
    body = body.simplified().replace(' ', QByteArray());
    const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &info = *decoded;
    if (!decoded || info.size() != p256InfoPrefix().size() + pointSize || !info.startsWith(p256InfoPrefix()))
        return SigningKey();
    SigningKey key;
    key.id = idOf(info);
    key.point = info.mid(p256InfoPrefix().size());
    return key;
}

QString SigningKey::idOf(const QByteArray &subjectPublicKeyInfo)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(subjectPublicKeyInfo, QCryptographicHash::Sha256).toHex().left(16));
}
