#ifndef OUTCOMEREPORT_H
#define OUTCOMEREPORT_H

#include "updateoutcome.h"

#include <QObject>
#include <QString>

class ProxyCredentials;
class QThread;

// Posts how each update run ended to the update server, for the vendor who
// turned the reports on. A post goes out and is forgotten: the window never
// waits for it and nothing it answers changes a run. The posts go from a
// thread of their own, since finding the system's proxy may take a while
// (a proxy script), through the transfers' guard (the time without a byte,
// a small answer) and the proxies' credentials that the runs were given,
// and follow no redirect.
class OutcomeReport : public QObject
{
public:
    OutcomeReport(const QString &server, ProxyCredentials *proxyCredentials, QObject *parent = nullptr);
    // Cuts off the posts still on their way; goes before proxyCredentials.
    ~OutcomeReport() override;

    void send(const UpdateOutcome &outcome);
    // Gives the posts still on their way at most timeoutMs more, once the
    // window has gone, before the program ends and cuts them off.
    void finish(int timeoutMs);

    static constexpr int finishingMs = 3000;

private:
    class Sender;
    QThread *m_thread;
    Sender *m_sender; // lives on m_thread
};

#endif // OUTCOMEREPORT_H
