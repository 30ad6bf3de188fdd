// Implementation notes: OpenSSL's libcrypto, which uses the processor's SHA
// instructions where there are some; more than twice as fast as Qt's
// portable SHA-1 on the machines we measured.

#include "digest.h"

#include <openssl/evp.h>

namespace Crypto {

struct Digest::Private
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~Private() { EVP_MD_CTX_free(context); }
};

Digest::Digest(Algorithm algorithm) : d(new Private)
{
    EVP_DigestInit_ex(d->context, algorithm == Sha256 ? EVP_sha256() : EVP_sha1(), nullptr);
}

Digest::~Digest() = default;

void Digest::addData(const char *data, qint64 length)
{
    EVP_DigestUpdate(d->context, data, size_t(length));
}

QByteArray Digest::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(d->context, digest, &size);
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

} // namespace Crypto
