#ifndef TRANSFERGUARD_H
#define TRANSFERGUARD_H

#include "speedfloor.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QNetworkReply;

// How long a request may receive nothing, and the least a run's transfers
// must receive together.
struct TransferLimits
{
    int timeoutMs = 60000;
    SpeedFloor::Limits floor;
    // These, or what the tests set.
    static TransferLimits fromEnvironment();
};

// Watches one reply and ends it when the transfer is no use: when the run it
// belongs to receives too little (its SpeedFloor), when its body grows beyond
// a cap, or when the server answers with an error status, whose body is never
// wanted. The reply then finishes with an error, and failureOf() says why in
// one line. The guard is the reply's child and goes with it.
class TransferGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 noCap = -1;

    // With no floor given the transfer is a run of its own, with a floor of its own.
    static void watch(QNetworkReply *reply, qint64 maxBytes = noCap, SpeedFloor *floor = nullptr);
    // A GET request that gives up after timeoutMs without a byte,
    // follows up to five redirects between http and https but never from
    // https down to http, and says which content coding it takes: with one
    // named, Qt leaves a compressed answer as it came instead of inflating it
    // whole in memory.
    static QNetworkRequest request(const QString &address, const QByteArray &acceptEncoding, int timeoutMs);
    // Why a finished reply failed, for the log: the network's, the TLS
    // handshake's or the server's cause, or the guard's own.
    static QString failureOf(QNetworkReply *reply);
    // Text for one line of the log, whatever a certificate's names, a reason
    // phrase or a manifest's names hold: every unprintable character a "?".
    static QString printable(QString text);

    bool isFinished() const;
    // Ends the transfer, which then fails for the reason given.
    void end(const QString &why);

private:
    TransferGuard(QNetworkReply *reply, qint64 maxBytes, SpeedFloor *floor);
    void onProgress(qint64 received, qint64 total);
    void onMetaData();
    static QString causeOf(QNetworkReply *reply);

    QNetworkReply *m_reply;
    // A run's floor may go before the replies it watched, which wait for
    // the event loop to delete them.
    QPointer<SpeedFloor> m_floor;
    qint64 m_maxBytes;
    qint64 m_received = 0;
    QString m_cause;
    QStringList m_tlsProblems;
};

#endif // TRANSFERGUARD_H
