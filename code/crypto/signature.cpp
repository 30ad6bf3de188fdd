#include "signature.h"
#include "signature_p.h"

namespace Crypto {

namespace {

const int numberSize = 32; // bytes of a P-256 coordinate or signature half

// The order n of P-256's base point.
const unsigned char curveOrder[numberSize] = {
        0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51,
};

// Whether the big-endian number at bytes lies in 1 .. n-1.
bool inSignatureRange(const unsigned char *bytes)
{
    bool zero = true;
    for (int i = 0; i < numberSize; ++i)
        zero = zero && bytes[i] == 0;
    if (zero)
        return false;
    for (int i = 0; i < numberSize; ++i) {
        if (bytes[i] != curveOrder[i])
            return bytes[i] < curveOrder[i];
    }
    return false; // equal to n
}

} // namespace

bool verifyP256Signature(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != 2 * numberSize || signature.size() != 2 * numberSize)
        return false;
    const auto *halves = reinterpret_cast<const unsigned char *>(signature.constData());
    if (!inSignatureRange(halves) || !inSignatureRange(halves + numberSize))
        return false;
    return verifyP256Signature_sys(publicKey, message, signature);
}

} // namespace Crypto
