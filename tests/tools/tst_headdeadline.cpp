#include "headdeadline.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// loomi-server's deadline for a request head, on real connections to a
// server of this process: a client that has not sent a full head within the
// deadline is cut off, one whose head was read is not, and after an answer
// the time for the next head begins.
class tst_HeadDeadline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cutsOffOnlyClientsPastTheDeadline_data();
    void cutsOffOnlyClientsPastTheDeadline();

private:
    // Longer than the half second between its looks, so that a cut at the first
    // look after connecting comes too early.
    static constexpr std::chrono::milliseconds deadline = 1200ms;

    // A client connected to the server, and the server's end of it.
    struct Connection
    {
        std::unique_ptr<QTcpSocket> client;
        QTcpSocket *served = nullptr; // the server's child
    };
    Connection connectClient();
    // Waits for a client to be cut off; how long after connecting, or -1.
    static qint64 waitUntilCut(const Connection &connection, const QElapsedTimer &since);

    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<HeadDeadline> m_deadline;
};

void tst_HeadDeadline::init()
{
    m_server = std::make_unique<QTcpServer>();
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0), qPrintable(m_server->errorString()));
    m_deadline = std::make_unique<HeadDeadline>(m_server->serverPort(), deadline);
}

void tst_HeadDeadline::cleanup()
{
    m_deadline.reset();
    m_server.reset();
}

tst_HeadDeadline::Connection tst_HeadDeadline::connectClient()
{
    Connection connection;
    connection.client = std::make_unique<QTcpSocket>();
    connection.client->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
    if (!connection.client->waitForConnected(5000)
        || (!m_server->hasPendingConnections() && !m_server->waitForNewConnection(5000)))
        return Connection();
    connection.served = m_server->nextPendingConnection();
    return connection;
}

qint64 tst_HeadDeadline::waitUntilCut(const Connection &connection, const QElapsedTimer &since)
{
    if (connection.client->state() != QAbstractSocket::UnconnectedState) {
        QSignalSpy disconnected(connection.client.get(), &QTcpSocket::disconnected);
        if (!disconnected.wait(10000))
            return -1;
    }
    return since.elapsed();
}

void tst_HeadDeadline::cutsOffOnlyClientsPastTheDeadline_data()
{
    QTest::addColumn<QStringList>("events"); // what the server tells of the connection, in turn
    QTest::addColumn<bool>("cut");

    const QString head = QStringLiteral("head read");
    const QString answer = QStringLiteral("answered");
    QTest::newRow("sends nothing") << QStringList() << true;
    QTest::newRow("its head read") << QStringList{head} << false;
    QTest::newRow("answered, then sends nothing") << QStringList{head, answer} << true;
    QTest::newRow("answered, and its next head read") << QStringList{head, answer, head} << false;
}

void tst_HeadDeadline::cutsOffOnlyClientsPastTheDeadline()
{
    QFETCH(QStringList, events);
    QFETCH(bool, cut);

    QElapsedTimer clock;
    clock.start();
    const Connection subject = connectClient();
    QVERIFY(subject.client && subject.served);
    // As loomi-server names its clients: their address and port as it sees them.
    const std::string address = subject.served->peerAddress().toString().toStdString();
    const int port = subject.served->peerPort();
    for (const QString &event : qAsConst(events)) {
        if (event == QLatin1String("head read"))
            m_deadline->headRead(address, port);
        else
            m_deadline->answered(address, port);
    }

    if (cut) {
        const qint64 after = waitUntilCut(subject, clock);
        QVERIFY2(after >= 0, "the client was not cut off");
        QVERIFY2(after >= deadline.count(), qPrintable(QStringLiteral("cut off after %1 ms").arg(after)));
        return;
    }
    // Two silent clients in turn, each connected after the subject: once the
    // second is cut off, the deadline has looked at the subject at least
    // once after the first's, and so after the subject's own time was up.
    for (int witness = 0; witness < 2; ++witness) {
        QElapsedTimer since;
        since.start();
        const Connection silent = connectClient();
        QVERIFY(silent.client && silent.served);
        QVERIFY2(waitUntilCut(silent, since) >= 0, "a silent client was not cut off");
    }
    QCOMPARE(subject.client->state(), QAbstractSocket::ConnectedState);
    // And the connection still carries data both ways.
    QVERIFY(subject.served->write("answer") == 6 && subject.served->flush());
    QTRY_COMPARE(subject.client->bytesAvailable(), qint64(6));
    QCOMPARE(subject.client->readAll(), QByteArray("answer"));
    QVERIFY(subject.client->write("next") == 4 && subject.client->flush());
    QTRY_COMPARE(subject.served->bytesAvailable(), qint64(4));
}

QTEST_GUILESS_MAIN(tst_HeadDeadline)
#include "tst_headdeadline.moc"
