/*
 * Ends all of a run's transfers together when a window passes with too few bytes. count() adds to
 * one running total; endWindow() drops transfers whose owner is gone or that have finished, then
 * either ends the rest or starts the next window from zero. The timer runs only while transfers
 * are watched.
 */
#include "speedfloor.h"

#include "testsettings.h"

#include <QTimer>

#include <algorithm>

namespace {

const qint64 maxWindowMs = 24 * 3600 * 1000;

} // namespace

SpeedFloor::Limits SpeedFloor::Limits::fromEnvironment()
{
    const Limits defaults;
    const int windowMs =
            int(qBound<qint64>(1, TestSettings::limit("LOOMI_SPEED_TIME_MS", defaults.windowMs), maxWindowMs));
    // The default rate: 61440 × 1000 / 60000 = 1024 bytes a second. A test's window scales it, so
    // a 30000 ms window gives a floor of 1024 × 30000 / 1000 = 30720 bytes.
    const qint64 bytesPerSecond = defaults.minBytesPerWindow * 1000 / defaults.windowMs;
    return {windowMs, TestSettings::limit("LOOMI_SPEED_LIMIT", bytesPerSecond) * windowMs / 1000};
}

SpeedFloor::SpeedFloor(QObject *parent) : SpeedFloor(Limits::fromEnvironment(), parent) { }

SpeedFloor::SpeedFloor(const Limits &limits, QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)), m_limits(limits)
{
    connect(m_timer, &QTimer::timeout, this, &SpeedFloor::endWindow);
}

void SpeedFloor::watch(QObject *owner, IsFinished isFinished, End end)
{
    m_transfers.append({owner, std::move(isFinished), std::move(end)});
    // A transfer that joins while the timer runs shares the current window and its count so far.
    if (!m_timer->isActive()) {
        m_inWindow = 0;
        m_timer->start(m_limits.windowMs);
    }
}

void SpeedFloor::endWindow()
{
    const auto done = [](const Transfer &t) { return !t.owner || t.isFinished(); };
    m_transfers.erase(std::remove_if(m_transfers.begin(), m_transfers.end(), done), m_transfers.end());
    if (m_transfers.isEmpty()) {
        m_timer->stop();
        return;
    }
    if (m_inWindow < m_limits.minBytesPerWindow) {
        const QString why = QStringLiteral("too slow: %1 bytes in %2 ms over %3 transfers, fewer than %4")
                                    .arg(m_inWindow)
                                    .arg(m_limits.windowMs)
                                    .arg(m_transfers.size())
                                    .arg(m_limits.minBytesPerWindow);
        // Ending one may finish another's run before the loop reaches it.
        const auto transfers = m_transfers;
        // Cleared and stopped before any end() runs, so a watch() made from inside end() restarts
        // the timer with a zero count.
        m_transfers.clear();
        m_timer->stop();
        for (const Transfer &t : transfers) {
            if (t.owner)
                t.end(why);
        }
        return;
    }
    m_inWindow = 0;
}
