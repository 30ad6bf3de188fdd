#ifndef TRANSFERGUARD_H
#define TRANSFERGUARD_H

#include <QNetworkRequest>
#include <QObject>

class QNetworkReply;
class QTimer;

// Watches one reply and aborts it when the transfer is no use: when it
// delivers fewer than a floor of bytes per second over a whole window (as
// curl's --speed-limit and --speed-time do; a trickle never trips the
// transfer time-out), when its body grows beyond a cap, or when the server
// answers with an error status, whose body is never wanted. The reply then
// finishes with an error. The guard is the reply's child and goes with it.
class TransferGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 noCap = -1;

    // The floor and its window come from the environment where tests set them.
    static void watch(QNetworkReply *reply, qint64 maxBytes = noCap);
    // How long a request may receive nothing before it is given up, in ms
    // (QNetworkRequest::setTransferTimeout); tests shorten it.
    static int transferTimeout();
    // A GET request that gives up after transferTimeout() without a byte and
    // says which content coding it takes: with one named, Qt leaves a
    // compressed answer as it came instead of inflating it whole in memory.
    static QNetworkRequest request(const QString &address, const QByteArray &acceptEncoding);

private:
    TransferGuard(QNetworkReply *reply, qint64 minBytesPerSecond, int windowMs, qint64 maxBytes);
    void onProgress(qint64 received, qint64 total);
    void onWindowEnd();
    void onMetaData();
    void abortSoon();

    QNetworkReply *m_reply;
    QTimer *m_timer;
    qint64 m_minBytesPerWindow;
    qint64 m_maxBytes;
    qint64 m_received = 0;
    qint64 m_receivedAtWindowStart = 0;
};

#endif // TRANSFERGUARD_H
