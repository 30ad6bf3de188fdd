/*
 * Runs one request per row against the fake server and checks what ended it. Each row sets the
 * server's answer, builds the request through TransferGuard::request with the row's address and
 * idle timeout, and optionally hangs a speed floor on the reply. It then hands the reply, cap and
 * floor to TransferGuard::watch, waits for the reply to finish, and reads the single line from
 * TransferGuard::failureOf. A success row wants an empty line and the body unchanged; a failure
 * row only checks that the line starts with the expected cause.
 */
#include "fakeserver.h"
#include "speedfloor.h"
#include "transferguard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using Answer = FakeServer::Answer;
using Mode = FakeServer::Mode;
// Lets Answer sit in a QVariant, which addColumn and QFETCH need for a column of that type.
Q_DECLARE_METATYPE(Answer)

// One request through the guard against an answer of the fake server: what
// ends it, and the one line that says why.
class tst_TransferGuard : public QObject
{
    Q_OBJECT

private slots:
    void causes_data();
    void causes();
};

void tst_TransferGuard::causes_data()
{
    QTest::addColumn<QString>("address"); // empty: the fake server's manifest
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("slowFloor"); // a floor no transfer here can keep above
    QTest::addColumn<QString>("cause");  // the start of failureOf(); empty for success

    const qint64 noCap = TransferGuard::noCap;
    QTest::newRow("a whole answer") << QString() << Answer{"hello"} << qint64(100) << 5000 << false << QString();
    QTest::newRow("the server's error status")
            << QString() << Answer{"details", 500} << noCap << 5000 << false << QStringLiteral("HTTP 500 ");
    QTest::newRow("not found") << QString() << Answer{"", 404} << noCap << 5000 << false << QStringLiteral("HTTP 404 ");
    QTest::newRow("announced beyond the cap") << QString() << Answer{QByteArray(2000, 'x')} << qint64(1000) << 5000
                                              << false << QStringLiteral("larger than 1000 bytes: 2000 announced");
    // With no end to the body the expected cause stops after the cap, without the "announced" size
    // the row above expects.
    QTest::newRow("without end, beyond the cap")
            << QString() << Answer{QByteArray(16384, 'x'), 200, Mode::Endless} << qint64(100000) << 5000 << false
            << QStringLiteral("larger than 100000 bytes");
    QTest::newRow("nothing received") << QString() << Answer{"x", 200, Mode::Stall} << noCap << 300 << false
                                      << QStringLiteral("timed out: nothing received for 300 ms");
    QTest::newRow("below the floor") << QString() << Answer{QByteArray(5000, 't'), 200, Mode::Trickle} << noCap << 5000
                                     << true << QStringLiteral("too slow: ");
    // The redirect points back at the manifest's own path, so the row expects the chain to stop
    // after five hops.
    QTest::newRow("redirected without end")
            << QString() << Answer{"", 302, Mode::Normal, {}, "getVersionFile.htm?version=1"} << noCap << 5000 << false
            << QStringLiteral("more than 5 redirects");
    QTest::newRow("nobody listens") << QStringLiteral("http://127.0.0.1:9/") << Answer{} << noCap << 5000 << false
                                    << QStringLiteral("connection refused");
}

void tst_TransferGuard::causes()
{
    QFETCH(QString, address);
    QFETCH(Answer, answer);
    QFETCH(qint64, cap);
    QFETCH(int, timeoutMs);
    QFETCH(bool, slowFloor);
    QFETCH(QString, cause);

    FakeServer server;
    server.setManifest(answer);
    QNetworkAccessManager manager;
    // An empty address means the fake server's manifest path; an explicit address bypasses the
    // server.
    QNetworkReply *reply = manager.get(TransferGuard::request(
            address.isEmpty() ? server.address() + QStringLiteral("getVersionFile.htm?version=1") : address, "identity",
            timeoutMs));
    // Windows of 200 ms that each need a million bytes, which a trickle cannot meet. The reply is
    // the floor's parent, so deleting the reply at the end also frees the floor.
    SpeedFloor *floor = slowFloor ? new SpeedFloor({200, 1000000}, reply) : nullptr;
    TransferGuard::watch(reply, cap, floor);
    // Waits up to 20 s, well beyond the longest timeout in the table, so a hang shows as a failure
    // here rather than as a killed test.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    const QString failure = TransferGuard::failureOf(reply);
    if (cause.isEmpty()) {
        QCOMPARE(failure, QString());
        QCOMPARE(reply->readAll(), answer.body);
    } else {
        QVERIFY2(failure.startsWith(cause), qPrintable(failure));
    }
    delete reply;
}

QTEST_GUILESS_MAIN(tst_TransferGuard)
#include "tst_transferguard.moc"
