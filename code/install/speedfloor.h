#ifndef SPEEDFLOOR_H
#define SPEEDFLOOR_H

#include <QObject>
#include <QPointer>
#include <QVector>

class QTimer;
class TransferGuard;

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
    // The floor and its window come from the environment where tests set them.
    explicit SpeedFloor(QObject *parent = nullptr);

    void watch(TransferGuard *guard);
    void count(qint64 bytes) { m_inWindow += bytes; }

private:
    void onWindowEnd();

    QTimer *m_timer;
    int m_windowMs;
    qint64 m_minBytesPerWindow;
    qint64 m_inWindow = 0;
    QVector<QPointer<TransferGuard>> m_guards;
};

#endif // SPEEDFLOOR_H
