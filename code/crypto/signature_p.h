#ifndef LOOMI_CRYPTO_SIGNATURE_P_H
#define LOOMI_CRYPTO_SIGNATURE_P_H

// Shared by signature.cpp and the per-system halves only.

#include <QByteArray>

namespace Crypto {

// The system's half of verifyP256Signature(), given only inputs of the
// right lengths and ranges.
bool verifyP256Signature_sys(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace Crypto

#endif // LOOMI_CRYPTO_SIGNATURE_P_H
