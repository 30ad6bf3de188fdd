#ifndef RATELIMIT_H
#define RATELIMIT_H

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

// How many posts each client (an address, or an IPv6 /64) may make a
// minute: a flood from one is cut off (the server answers 429) while every
// other is still served. The count starts anew each minute. Its memory is
// bounded: counts a minute old go, at most once a second, and while the
// table is full of newer ones a new client waits for room (429 too).
class RateLimit
{
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimit(int perMinute) : m_perMinute(perMinute) { }

    // Whether client may post once more now; counts the post when it may.
    bool admit(const std::string &client, Clock::time_point now = Clock::now());
    // Whether client has used up this minute's posts, without counting one;
    // true for a client that the full table has no room for.
    bool isSpent(const std::string &client, Clock::time_point now = Clock::now());

private:
    struct Window
    {
        Clock::time_point start;
        int posts = 0;
    };
    static constexpr size_t maxClients = 100000;

    const int m_perMinute;
    std::mutex m_mutex;
    std::unordered_map<std::string, Window> m_windows;
    Clock::time_point m_pruned;
};

#endif // RATELIMIT_H
