/*
 * Counts each client's posts in fixed one-minute windows under one mutex. admit counts a post and
 * may refuse it, while isSpent only reads. A client's window starts at its first post and restarts
 * at its first post a minute or more later.
 */
#include "ratelimit.h"

bool RateLimit::admit(const std::string &client, Clock::time_point now)
{
    const auto minute = std::chrono::minutes(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto known = m_windows.find(client);
    if (known == m_windows.end()) {
        // Old windows are pruned only when a new client finds the table full, and at most once a
        // second, so a table full of live clients is not walked on every request.
        if (m_windows.size() >= maxClients && now - m_pruned >= std::chrono::seconds(1)) {
            m_pruned = now;
            for (auto it = m_windows.begin(); it != m_windows.end();)
                it = now - it->second.start >= minute ? m_windows.erase(it) : std::next(it);
        }
        if (m_windows.size() >= maxClients)
            return false;
        known = m_windows.emplace(client, Window{now, 0}).first;
    }
    Window &window = known->second;
    if (now - window.start >= minute)
        window = {now, 0};
    // With perMinute 10, the eleventh post inside one window is refused and leaves the count at
    // 10.
    if (window.posts >= m_perMinute)
        return false;
    ++window.posts;
    return true;
}

bool RateLimit::isSpent(const std::string &client, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto known = m_windows.find(client);
    // A client the full table has no room for would never be counted: it
    // waits, as it would to post.
    if (known == m_windows.end())
        return m_windows.size() >= maxClients;
    return now - known->second.start < std::chrono::minutes(1) && known->second.posts >= m_perMinute;
}
