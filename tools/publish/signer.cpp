#include "signer.h"

#include "signingkey.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

const int numberSize = 32; // bytes of r or s

template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Context = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

bool isP256(EVP_PKEY *key)
{
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_is_a(key, "EC")
            && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1
            && qstrcmp(group, "prime256v1") == 0;
}

} // namespace

struct Signer::Private
{
    EVP_PKEY *key = nullptr;
    ~Private() { EVP_PKEY_free(key); }
};

Signer::Signer() : d(new Private) { }

Signer::~Signer() = default;

bool Signer::load(const QString &pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(pemFile, file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key || !isP256(key)) {
        EVP_PKEY_free(key);
        m_error = QStringLiteral("%1 is not a P-256 private key in PEM form (without a pass phrase)").arg(pemFile);
        return false;
    }
    unsigned char *info = nullptr;
    const int infoSize = i2d_PUBKEY(key, &info);
    if (infoSize <= 0) {
        EVP_PKEY_free(key);
        m_error = QStringLiteral("cannot read the public half of %1").arg(pemFile);
        return false;
    }
    m_keyId = SigningKey::idOf(QByteArray(reinterpret_cast<const char *>(info), infoSize));
    OPENSSL_free(info);
    EVP_PKEY_free(d->key);
    d->key = key;
    return true;
}

QByteArray Signer::sign(const QByteArray &message) const
{
    Context context(EVP_MD_CTX_new());
    size_t size = 0;
    if (!d->key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, d->key) != 1
        || EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()))
                != 1)
        return QByteArray();
    QByteArray der(int(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
        != 1)
        return QByteArray();
    const auto *derBytes = reinterpret_cast<const unsigned char *>(der.constData());
    Signature signature(d2i_ECDSA_SIG(nullptr, &derBytes, long(size)));
    if (!signature)
        return QByteArray();
    QByteArray rs(2 * numberSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(rs.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, numberSize) != numberSize
        || BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + numberSize, numberSize) != numberSize)
        return QByteArray();
    return rs;
}
