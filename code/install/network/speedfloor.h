#ifndef SPEEDFLOOR_H
#define SPEEDFLOOR_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QTimer;

// The least a run must receive, counted over all its transfers together (as
// curl's --speed-limit and --speed-time do for one): when a whole window
// passes with fewer bytes than the floor while transfers are running, every
// one of them is ended. Counted per transfer, several transfers sharing a
// slow link would each fall below the floor where the run as a whole keeps
// above it. The window starts again whenever a transfer joins an idle floor.
class SpeedFloor : public QObject
{
    Q_OBJECT

public:
    // A kilobyte a second over a minute, unless given otherwise.
    struct Limits
    {
        int windowMs = 60000;
        qint64 minBytesPerWindow = 60 * 1024;
        // These, or what the tests set.
        static Limits fromEnvironment();
    };
    using IsFinished = std::function<bool()>;
    using End = std::function<void(const QString &why)>;

    explicit SpeedFloor(QObject *parent = nullptr);
    SpeedFloor(const Limits &limits, QObject *parent);

    // Counts a transfer in while its owner lives and it has not finished;
    // end() is how the floor ends it, with the reason for its log.
    void watch(QObject *owner, IsFinished isFinished, End end);
    void count(qint64 bytes) { m_inWindow += bytes; }
    // A window has passed: what the floor's timer calls, and a test's clock.
    void endWindow();

private:
    struct Transfer
    {
        QPointer<QObject> owner;
        IsFinished isFinished;
        End end;
    };

    QTimer *m_timer;
    Limits m_limits;
    qint64 m_inWindow = 0;
    QVector<Transfer> m_transfers;
};

#endif // SPEEDFLOOR_H
