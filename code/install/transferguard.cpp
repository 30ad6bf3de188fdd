#include "transferguard.h"

#include <QDebug>
#include <QIODevice>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

const qint64 defaultMinBytesPerSecond = 1024;
const int defaultWindowMs = 60000;
const int defaultTransferTimeout = 60000; // ms
const qint64 bufferBeyondCap = 1 << 20;

// The limits from the environment are a seam for the tests; a build to ship
// keeps its own.
qint64 positiveFromEnv(const char *name, qint64 fallback)
{
#ifdef LOOMI_RELEASE_BUILD
    Q_UNUSED(name)
    return fallback;
#else
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
#endif
}

} // namespace

int TransferGuard::transferTimeout()
{
    return int(
            qBound<qint64>(1, positiveFromEnv("LOOMI_TRANSFER_TIMEOUT_MS", defaultTransferTimeout), 24 * 3600 * 1000));
}

QNetworkRequest TransferGuard::request(const QString &address, const QByteArray &acceptEncoding)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setTransferTimeout(transferTimeout());
    request.setRawHeader("Accept-Encoding", acceptEncoding);
    return request;
}

void TransferGuard::watch(QNetworkReply *reply, qint64 maxBytes)
{
    const qint64 minBytesPerSecond = positiveFromEnv("LOOMI_SPEED_LIMIT", defaultMinBytesPerSecond);
    const int windowMs =
            int(qBound<qint64>(1, positiveFromEnv("LOOMI_SPEED_TIME_MS", defaultWindowMs), 24 * 3600 * 1000));
    // A body read whole is held by the reply until it has finished. With its
    // buffer a little past the cap (Qt fills it a network piece at a time,
    // so it must have room for the piece that crosses the cap), the reply
    // stops taking bytes from the network there, and the cap holds as the
    // bytes arrive rather than once the event loop has had a turn.
    if (maxBytes != noCap)
        reply->setReadBufferSize(maxBytes + bufferBeyondCap);
    new TransferGuard(reply, minBytesPerSecond, windowMs, maxBytes);
}

TransferGuard::TransferGuard(QNetworkReply *reply, qint64 minBytesPerSecond, int windowMs, qint64 maxBytes)
    : QObject(reply),
      m_reply(reply),
      m_timer(new QTimer(this)),
      m_minBytesPerWindow(minBytesPerSecond * windowMs / 1000),
      m_maxBytes(maxBytes)
{
    connect(reply, &QNetworkReply::downloadProgress, this, &TransferGuard::onProgress);
    // A reply whose buffer is bounded reports progress only as it is read;
    // what waits in the buffer counts as it arrives.
    connect(reply, &QIODevice::readyRead, this, [this] { onProgress(m_reply->bytesAvailable(), -1); });
    connect(reply, &QNetworkReply::metaDataChanged, this, &TransferGuard::onMetaData);
    connect(reply, &QNetworkReply::finished, m_timer, &QTimer::stop);
    connect(m_timer, &QTimer::timeout, this, &TransferGuard::onWindowEnd);
    m_timer->start(windowMs);
}

void TransferGuard::onProgress(qint64 received, qint64 total)
{
    m_received = std::max(m_received, received);
    if (m_maxBytes != noCap && (received > m_maxBytes || total > m_maxBytes)) {
        qDebug() << "too large:" << m_reply->url() << received << total;
        abortSoon();
    }
}

void TransferGuard::onWindowEnd()
{
    if (m_reply->isFinished())
        return;
    if (m_received - m_receivedAtWindowStart < m_minBytesPerWindow) {
        qDebug() << "too slow:" << m_reply->url() << m_received - m_receivedAtWindowStart;
        m_reply->abort();
        return;
    }
    m_receivedAtWindowStart = m_received;
}

// The status and the announced length are known before the body arrives.
void TransferGuard::onMetaData()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (status >= 400 || (m_maxBytes != noCap && length > m_maxBytes)) {
        qDebug() << "refused:" << m_reply->url() << status << length;
        abortSoon();
    }
}

// Aborting from inside one of the reply's own signals makes it report its
// error twice; from the event loop it is clean, and a no-op once finished.
void TransferGuard::abortSoon()
{
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}
