#include "ratelimit.h"

bool RateLimit::admit(const std::string &client, Clock::time_point now)
{
    const auto minute = std::chrono::minutes(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_windows.size() > pruneAbove) {
        for (auto it = m_windows.begin(); it != m_windows.end();)
            it = now - it->second.start >= minute ? m_windows.erase(it) : std::next(it);
    }
    Window &window = m_windows[client];
    if (window.posts == 0 || now - window.start >= minute)
        window = {now, 0};
    if (window.posts >= m_perMinute)
        return false;
    ++window.posts;
    return true;
}
