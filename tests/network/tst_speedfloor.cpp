#include "speedfloor.h"

#include <QObject>
#include <QTest>

#include <memory>
#include <vector>

// The floor's windows are ended by the test, not by its timer: a day-long
// window never passes while a test runs.
namespace {

const int dayMs = 24 * 3600 * 1000;

struct FakeTransfer
{
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    bool finished = false;
    QString endedWhy;

    void join(SpeedFloor &floor)
    {
        floor.watch(
                owner.get(), [this] { return finished; }, [this](const QString &why) { endedWhy = why; });
    }
};

} // namespace

class tst_SpeedFloor : public QObject
{
    Q_OBJECT

private slots:
    void windows_data();
    void windows();
    void aTransferGoneIsNotEnded();
    void bytesBeforeAnyTransferDoNotCount();
};

void tst_SpeedFloor::windows_data()
{
    QTest::addColumn<int>("transfers");
    QTest::addColumn<QVector<qint64>>("bytesPerTransferAndWindow"); // each transfer's bytes, window by window
    QTest::addColumn<int>("finishedBefore");                        // transfers finished before the first window ends
    QTest::addColumn<int>("endedInWindow");                         // -1: never ended

    // A floor of 500 bytes a window.
    QTest::newRow("one transfer above the floor") << 1 << QVector<qint64>{600, 600, 600} << 0 << -1;
    QTest::newRow("one transfer below it") << 1 << QVector<qint64>{600, 499} << 0 << 1;
    QTest::newRow("exactly the floor") << 1 << QVector<qint64>{500, 500} << 0 << -1;
    QTest::newRow("six trickles keep above it together") << 6 << QVector<qint64>{100, 100, 100} << 0 << -1;
    QTest::newRow("six trickles below it together") << 6 << QVector<qint64>{100, 80} << 0 << 1;
    QTest::newRow("finished transfers are neither counted nor ended") << 3 << QVector<qint64>{0} << 3 << -1;
    QTest::newRow("a finished one leaves the others to the floor") << 3 << QVector<qint64>{0} << 1 << 0;
}

void tst_SpeedFloor::windows()
{
    QFETCH(int, transfers);
    QFETCH(QVector<qint64>, bytesPerTransferAndWindow);
    QFETCH(int, finishedBefore);
    QFETCH(int, endedInWindow);

    SpeedFloor floor({dayMs, 500}, nullptr);
    std::vector<FakeTransfer> running(transfers);
    for (FakeTransfer &t : running)
        t.join(floor);
    for (int i = 0; i < finishedBefore; ++i)
        running[i].finished = true;

    for (int window = 0; window < bytesPerTransferAndWindow.size(); ++window) {
        for (int t = finishedBefore; t < transfers; ++t)
            floor.count(bytesPerTransferAndWindow.at(window));
        floor.endWindow();
        for (int t = 0; t < transfers; ++t) {
            const bool ended = !running[t].endedWhy.isEmpty();
            const bool shouldEnd = t >= finishedBefore && endedInWindow >= 0 && window >= endedInWindow;
            QVERIFY2(ended == shouldEnd, qPrintable(QStringLiteral("transfer %1 after window %2").arg(t).arg(window)));
        }
    }
    if (endedInWindow >= 0)
        QVERIFY2(running.back().endedWhy.startsWith(QLatin1String("too slow: ")), qPrintable(running.back().endedWhy));
}

// A transfer whose owner went (its reply deleted) is dropped, never called.
void tst_SpeedFloor::aTransferGoneIsNotEnded()
{
    SpeedFloor floor({dayMs, 500}, nullptr);
    FakeTransfer gone;
    FakeTransfer stays;
    gone.join(floor);
    stays.join(floor);
    gone.owner.reset();
    floor.endWindow();
    QVERIFY(gone.endedWhy.isEmpty());
    QVERIFY(stays.endedWhy.contains(QLatin1String("over 1 transfers")));
}

// The window starts when a transfer joins an idle floor: what was counted
// while nothing ran does not carry a new transfer through its first window.
void tst_SpeedFloor::bytesBeforeAnyTransferDoNotCount()
{
    SpeedFloor floor({dayMs, 500}, nullptr);
    floor.count(100000);
    FakeTransfer t;
    t.join(floor);
    floor.endWindow();
    QVERIFY(!t.endedWhy.isEmpty());
}

QTEST_GUILESS_MAIN(tst_SpeedFloor)
#include "tst_speedfloor.moc"
