#ifndef LOOMI_PLATFORM_SHA1_H
#define LOOMI_PLATFORM_SHA1_H

#include <QByteArray>
#include <QString>

#include <memory>

namespace Platform {

// SHA-1 of a stream of bytes, as fast as the system offers it: hashing the
// installation twice over is most of an update's work.
class Sha1
{
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The digest as 40 lower-case hexadecimal characters.
    QString hexResult();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform

#endif // LOOMI_PLATFORM_SHA1_H
