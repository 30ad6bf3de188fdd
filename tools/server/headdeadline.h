#ifndef HEADDEADLINE_H
#define HEADDEADLINE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Ends connections whose client takes longer than a deadline to send a
// request head. The HTTP library's read time-out is per read, so a client
// sending a byte a second holds a worker for as long as it likes; this
// closes such connections from outside. It finds the server's connections
// among this process's sockets (Linux: /proc/self/fd) by their local port,
// and learns from the server when a head was read and when an answer went
// out (after which the next head's time begins).
class HeadDeadline
{
public:
    // A deadline in seconds is what a server is given; tests take less.
    HeadDeadline(int localPort, std::chrono::milliseconds deadline);
    ~HeadDeadline();

    void headRead(const std::string &remoteAddress, int remotePort);
    void answered(const std::string &remoteAddress, int remotePort);

private:
    struct Connection
    {
        std::chrono::steady_clock::time_point waitingSince;
        bool readingHead = true;
    };
    void watch();
    void sweep();

    const int m_localPort;
    const std::chrono::milliseconds m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::map<std::string, Connection> m_connections; // by "address:port" of the client
    std::thread m_watcher;
};

#endif // HEADDEADLINE_H
