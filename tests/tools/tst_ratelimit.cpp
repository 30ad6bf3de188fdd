#include "ratelimit.h"

#include <QTest>

#include <string>

// What each client may post a minute, and what a full table of clients does.
class tst_RateLimit : public QObject
{
    Q_OBJECT

private slots:
    void countsEachClientEachMinute();
    void aFullTableLetsNoNewClientThrough();
};

void tst_RateLimit::countsEachClientEachMinute()
{
    RateLimit limit(3);
    const RateLimit::Clock::time_point start{};
    for (int i = 0; i < 3; ++i)
        QVERIFY(limit.admit("a", start + std::chrono::seconds(i)));
    QVERIFY(limit.isSpent("a", start + std::chrono::seconds(3)));
    QVERIFY(!limit.admit("a", start + std::chrono::seconds(59)));
    QVERIFY(!limit.isSpent("b", start));
    QVERIFY(limit.admit("b", start + std::chrono::seconds(10)));
    // A minute after its first post, a client starts anew.
    QVERIFY(!limit.isSpent("a", start + std::chrono::seconds(60)));
    QVERIFY(limit.admit("a", start + std::chrono::seconds(60)));
}

// While the table is full of this minute's clients, a new one is neither
// admitted nor left uncounted (which would let its guesses through); once
// the minute is over the table makes room.
void tst_RateLimit::aFullTableLetsNoNewClientThrough()
{
    RateLimit limit(10);
    const RateLimit::Clock::time_point start{};
    int admitted = 0;
    for (int i = 0; i < 100000; ++i)
        admitted += limit.admit(std::to_string(i), start + std::chrono::milliseconds(i / 10));
    QCOMPARE(admitted, 100000);
    const auto full = start + std::chrono::seconds(20);
    QVERIFY(!limit.admit("newcomer", full));
    QVERIFY(limit.isSpent("newcomer", full));
    QVERIFY(limit.admit("7", full)); // a client it knows still posts
    const auto later = start + std::chrono::seconds(80);
    QVERIFY(limit.admit("newcomer", later));
    QVERIFY(!limit.isSpent("newcomer", later));
}

QTEST_GUILESS_MAIN(tst_RateLimit)
#include "tst_ratelimit.moc"
