/*
 * Hands indices out from one atomic counter to the caller's thread and up to threads − 1 helpers;
 * a false from work sets a shared flag that stops further claims.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void forEachIndex(int count, int threads, const std::function<bool(int)> &work)
{
    std::atomic<int> next{0};
    std::atomic<bool> stopped{false};
    const auto run = [&] {
        for (int i = next++; i < count && !stopped; i = next++) {
            if (!work(i))
                stopped = true;
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min(threads, count); ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread &helper : helpers)
        helper.join();
}
