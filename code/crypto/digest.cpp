#include "digest.h"

#include <QFile>
#include <QThread>

namespace Crypto {

QByteArray Digest::hash(Algorithm algorithm, const QByteArray &data)
{
    Digest digest(algorithm);
    digest.addData(data);
    return digest.result();
}

QString Digest::hexHashOfFile(Algorithm algorithm, const QString &fileName, const QThread *worker)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return hexHashOf(algorithm, &file, worker);
}

QString Digest::hexHashOf(Algorithm algorithm, QIODevice *device, const QThread *worker)
{
    const qint64 pieceSize = 1 << 20;
    Digest digest(algorithm);
    QByteArray piece(int(pieceSize), Qt::Uninitialized);
    for (;;) {
        if (worker && worker->isInterruptionRequested())
            return QString();
        const qint64 read = device->read(piece.data(), pieceSize);
        if (read < 0)
            return QString();
        if (read == 0)
            return digest.hexResult();
        digest.addData(piece.constData(), read);
    }
}

} // namespace Crypto
