// Implementation notes: CNG (bcrypt.dll), which Windows has since Vista. The
// point is imported as a BCRYPT_ECCPUBLIC_BLOB, the message hashed with the
// platform's SHA-256 (CNG as well) and the hash verified with
// BCryptVerifySignature, which takes r and s as they come. CNG refuses a
// point that is not on the curve when it is imported.

#include "digest.h"
#include "signature_p.h"

#include <windows.h>
#include <bcrypt.h>

namespace Crypto {

bool verifyP256Signature_sys(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    static const BCRYPT_ALG_HANDLE ecdsa = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE(nullptr);
        return handle;
    }();
    if (!ecdsa)
        return false;

    BCRYPT_ECCKEY_BLOB header;
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = 32;
    QByteArray blob(reinterpret_cast<const char *>(&header), int(sizeof header));
    blob += publicKey;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, reinterpret_cast<PUCHAR>(blob.data()),
                            ULONG(blob.size()), 0)
        < 0)
        return false;

    QByteArray hash = Digest::hash(Digest::Sha256, message);
    QByteArray rs = signature;
    const bool valid = hash.size() == 32
            && BCryptVerifySignature(key, nullptr, reinterpret_cast<PUCHAR>(hash.data()), ULONG(hash.size()),
                                     reinterpret_cast<PUCHAR>(rs.data()), ULONG(rs.size()), 0)
                    == 0;
    BCryptDestroyKey(key);
    return valid;
}

} // namespace Crypto
