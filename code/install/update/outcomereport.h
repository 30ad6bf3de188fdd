#ifndef OUTCOMEREPORT_H
#define OUTCOMEREPORT_H

#include "updateoutcome.h"

#include <QObject>
#include <QString>

class ProxyCredentials;
class QNetworkAccessManager;

// Posts how each update run ended to the update server, for the vendor who
// turned the reports on. A post goes out and is forgotten: the window never
// waits for it and nothing it answers changes a run. It goes through the
// transfers' guard (the time without a byte, a small answer) and the
// proxies' credentials that the runs were given, and follows no redirect.
class OutcomeReport : public QObject
{
    Q_OBJECT

public:
    OutcomeReport(const QString &server, ProxyCredentials *proxyCredentials, QObject *parent = nullptr);

    void send(const UpdateOutcome &outcome);
    // Gives the posts still on their way at most timeoutMs more, once the
    // window has gone, before the program ends and cuts them off.
    void finish(int timeoutMs);

    static constexpr int finishingMs = 3000;

signals:
    void settled(); // no post is on its way any more

private:
    QString m_address;
    QNetworkAccessManager *m_manager;
    int m_pending = 0;
};

#endif // OUTCOMEREPORT_H
