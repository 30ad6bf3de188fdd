/*
 * Watches the server's own TCP connections from a background thread and shuts down any whose
 * client takes longer than the deadline to send a request head. The server reports by client
 * address and port: headRead stops the clock once a head is in, and answered restarts it once the
 * answer is out. Every half second a sweep lists this process's sockets on the local port, forgets
 * connections that have closed, starts the clock for new ones and shuts down late ones. The map of
 * connections, and the stop flag, are shared under one mutex; the destructor stops and joins the
 * watcher.
 */
#include "headdeadline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <set>

namespace {

std::string key(const std::string &address, int port)
{
    return address + ':' + std::to_string(port);
}

// The client's "address:port" of a connected TCP socket whose local port is
// localPort; empty for any other descriptor.
std::string clientOf(int fd, int localPort)
{
    // sockaddr_storage is large enough for either family, so one call serves IPv4 and IPv6.
    sockaddr_storage local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    // Descriptors that are not connected sockets, such as files, pipes and the listening socket,
    // fail here and are skipped.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0
        || getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        const auto &l = reinterpret_cast<const sockaddr_in &>(local);
        const auto &r = reinterpret_cast<const sockaddr_in &>(remote);
        // A socket bound to any other local port is not one of this server's connections.
        if (ntohs(l.sin_port) != localPort || !inet_ntop(AF_INET, &r.sin_addr, text, sizeof text))
            return std::string();
        return key(text, ntohs(r.sin_port));
    }
    if (local.ss_family == AF_INET6) {
        const auto &l = reinterpret_cast<const sockaddr_in6 &>(local);
        const auto &r = reinterpret_cast<const sockaddr_in6 &>(remote);
        if (ntohs(l.sin6_port) != localPort || !inet_ntop(AF_INET6, &r.sin6_addr, text, sizeof text))
            return std::string();
        return key(text, ntohs(r.sin6_port));
    }
    return std::string();
}

} // namespace

// The watcher is declared last, so its thread starts only once the mutex, flag and map it uses are
// built.
HeadDeadline::HeadDeadline(int localPort, std::chrono::milliseconds deadline)
    : m_localPort(localPort), m_deadline(deadline), m_watcher([this] { watch(); })
{
}

HeadDeadline::~HeadDeadline()
{
    {
        // The flag is set under the lock so that the watcher's predicate cannot miss it between
        // its check and its wait. The join then waits out any sweep in progress.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_watcher.join();
}

void HeadDeadline::headRead(const std::string &remoteAddress, int remotePort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing readingHead stops the clock while the request is handled. An entry the sweep has
    // not made yet is made here, and the next sweep keeps it or drops it.
    m_connections[key(remoteAddress, remotePort)].readingHead = false;
}

void HeadDeadline::answered(const std::string &remoteAddress, int remotePort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Connection &connection = m_connections[key(remoteAddress, remotePort)];
    // The wait for the next head on a kept-alive connection counts from the answer, so an idle
    // keep-alive also ends after the deadline.
    connection.readingHead = true;
    connection.waitingSince = std::chrono::steady_clock::now();
}

void HeadDeadline::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait returns true only when stopped, otherwise every 500 ms. The lock is released around
    // sweep, which takes it itself after reading /proc, so headRead and answered are not held up
    // by that read.
    while (!m_stopping.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stopped; })) {
        lock.unlock();
        sweep();
        lock.lock();
    }
}

// One look at the open connections: new ones start their time, those past
// the deadline while reading a head are shut down (the worker reading from
// one then sees its end and goes on), and closed ones are forgotten.
void HeadDeadline::sweep()
{
    std::map<std::string, int> open; // client -> descriptor
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(fds)) {
            char *end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // Names such as "." and ".." leave strtol's end on a non-null character and are
            // skipped, as is the descriptor opendir itself holds.
            if (*end != '\0' || fd == dirfd(fds))
                continue;
            const std::string client = clientOf(int(fd), m_localPort);
            if (!client.empty())
                open[client] = int(fd);
        }
        closedir(fds);
    }

    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();)
        it = open.count(it->first) ? std::next(it) : m_connections.erase(it);
    for (const auto &[client, fd] : open) {
        const auto known = m_connections.find(client);
        if (known == m_connections.end()) {
            // A connection first seen now starts waiting for its first head.
            m_connections[client] = Connection{now, true};
        } else if (known->second.readingHead && now - known->second.waitingSince > m_deadline) {
            // shutdown rather than close: the descriptor stays the library's to close, and the
            // worker's next read returns end of stream.
            shutdown(fd, SHUT_RDWR);
        }
    }
}
