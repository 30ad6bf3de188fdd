#ifndef LOOMI_CRYPTO_DIGEST_H
#define LOOMI_CRYPTO_DIGEST_H

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
class QThread;

namespace Crypto {

// SHA-1 or SHA-256 of a stream of bytes, as fast as the system offers it:
// hashing the installation is most of an update's work. SHA-1 is what the
// manifest's lists carry; SHA-256 is what a signed release vouches for.
class Digest
{
public:
    enum Algorithm { Sha1, Sha256 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The digest; the object is used up once it has given it.
    QByteArray result();
    // The digest as lower-case hexadecimal characters.
    QString hexResult() { return QString::fromLatin1(result().toHex()); }

    static QByteArray hash(Algorithm algorithm, const QByteArray &data);
    // A file's digest as lower-case hexadecimal characters, read a megabyte
    // at a time; empty when it cannot be read whole, or once worker (the
    // thread the work is for, if any) is asked to stop.
    static QString hexHashOfFile(Algorithm algorithm, const QString &fileName, const QThread *worker);
    // The same of what is left to read of an open device.
    static QString hexHashOf(Algorithm algorithm, QIODevice *device, const QThread *worker);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Crypto

#endif // LOOMI_CRYPTO_DIGEST_H
