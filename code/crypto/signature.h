#ifndef LOOMI_CRYPTO_SIGNATURE_H
#define LOOMI_CRYPTO_SIGNATURE_H

#include <QByteArray>

namespace Crypto {

// Whether signature is a valid ECDSA signature over the SHA-256 of message
// by the NIST P-256 key publicKey, through the system's own cryptography.
// The key is the curve point, x then y; the signature is r then s; each
// number big-endian in 32 bytes. Anything of another length, and an r or s
// outside 1 .. n-1, is refused before the system is asked.
bool verifyP256Signature(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace Crypto

#endif // LOOMI_CRYPTO_SIGNATURE_H
