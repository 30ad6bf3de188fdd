// Implementation notes: CNG (bcrypt.dll). An algorithm provider is costly to
// open, so each is opened once for the process and shared: CNG allows hash
// objects of one provider on several threads. The hash object's memory is
// left to CNG (a null buffer, as Windows 7 allows). BCryptHash, the one-call
// form, is not used: it exists only from Windows 10.

#include "digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace Crypto {

namespace {

BCRYPT_ALG_HANDLE provider(Digest::Algorithm algorithm)
{
    static const auto open = [](const wchar_t *name) {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0) < 0)
            return BCRYPT_ALG_HANDLE(nullptr);
        return handle;
    };
    static const BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
    return algorithm == Digest::Sha256 ? sha256 : sha1;
}

} // namespace

struct Digest::Private
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG size = 0;
    ~Private()
    {
        if (hash)
            BCryptDestroyHash(hash);
    }
};

Digest::Digest(Algorithm algorithm) : d(new Private)
{
    d->size = algorithm == Sha256 ? 32 : 20;
    if (BCRYPT_ALG_HANDLE alg = provider(algorithm)) {
        if (BCryptCreateHash(alg, &d->hash, nullptr, 0, nullptr, 0, 0) < 0)
            d->hash = nullptr;
    }
}

Digest::~Digest() = default;

void Digest::addData(const char *data, qint64 length)
{
    // BCryptHashData takes at most 4 GiB at a time.
    while (d->hash && length > 0) {
        const ULONG piece = ULONG(qMin<qint64>(length, 1 << 30));
        if (BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), piece, 0) < 0) {
            BCryptDestroyHash(d->hash);
            d->hash = nullptr;
        }
        data += piece;
        length -= piece;
    }
}

// Without a hash object (CNG refused one) the result is empty, which matches
// no expected digest.
QByteArray Digest::result()
{
    if (!d->hash)
        return QByteArray();
    QByteArray digest(int(d->size), Qt::Uninitialized);
    const bool ok = BCryptFinishHash(d->hash, reinterpret_cast<PUCHAR>(digest.data()), d->size, 0) >= 0;
    BCryptDestroyHash(d->hash);
    d->hash = nullptr;
    return ok ? digest : QByteArray();
}

} // namespace Crypto
