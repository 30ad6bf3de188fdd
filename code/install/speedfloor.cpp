#include "speedfloor.h"

#include "transferguard.h"

#include <QTimer>

#include <algorithm>

namespace {

const qint64 defaultMinBytesPerSecond = 1024;
const int defaultWindowMs = 60000;

} // namespace

SpeedFloor::SpeedFloor(QObject *parent)
    : QObject(parent),
      m_timer(new QTimer(this)),
      m_windowMs(int(qBound<qint64>(1, TransferGuard::limitFromEnv("LOOMI_SPEED_TIME_MS", defaultWindowMs),
                                    24 * 3600 * 1000))),
      m_minBytesPerWindow(TransferGuard::limitFromEnv("LOOMI_SPEED_LIMIT", defaultMinBytesPerSecond) * m_windowMs
                          / 1000)
{
    connect(m_timer, &QTimer::timeout, this, &SpeedFloor::onWindowEnd);
}

void SpeedFloor::watch(TransferGuard *guard)
{
    m_guards.append(guard);
    if (!m_timer->isActive()) {
        m_inWindow = 0;
        m_timer->start(m_windowMs);
    }
}

void SpeedFloor::onWindowEnd()
{
    const auto done = [](const QPointer<TransferGuard> &guard) { return !guard || guard->isFinished(); };
    m_guards.erase(std::remove_if(m_guards.begin(), m_guards.end(), done), m_guards.end());
    if (m_guards.isEmpty()) {
        m_timer->stop();
        return;
    }
    if (m_inWindow < m_minBytesPerWindow) {
        const QString why = QStringLiteral("too slow: %1 bytes in %2 ms over %3 transfers, fewer than %4")
                                    .arg(m_inWindow)
                                    .arg(m_windowMs)
                                    .arg(m_guards.size())
                                    .arg(m_minBytesPerWindow);
        // Ending one may finish another's run before the loop reaches it.
        const auto guards = m_guards;
        m_guards.clear();
        m_timer->stop();
        for (const QPointer<TransferGuard> &guard : guards) {
            if (guard)
                guard->end(why);
        }
        return;
    }
    m_inWindow = 0;
}
