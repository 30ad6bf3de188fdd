// Implementation notes: Qt's own SHA-1.

#include "sha1.h"

#include <QCryptographicHash>

namespace Platform {

struct Sha1::Private
{
    QCryptographicHash hash{QCryptographicHash::Sha1};
};

Sha1::Sha1()
    : d(new Private)
{
}

Sha1::~Sha1() = default;

void Sha1::addData(const char *data, qint64 length)
{
    d->hash.addData(data, int(length));
}

QString Sha1::hexResult()
{
    return QString::fromLatin1(d->hash.result().toHex());
}

} // namespace Platform
