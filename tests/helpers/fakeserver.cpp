#include "fakeserver.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace {
const auto longestStall = std::chrono::seconds(120);
// An endless answer's pace: beyond any link a client downloads over (two
// gigabits), yet below the speed at which a reader copies bytes in memory.
// Unpaced over loopback, a sender outruns Qt's own network thread, which
// after an abort reads what is left on the socket with no limit until the
// sender pauses: a fault only loopback can show, which no server reaching
// the updater over a network can cause.
const double endlessBytesPerSecond = 256e6;
}

FakeServer::FakeServer() : m_server(new httplib::Server)
{
    m_server->set_tcp_nodelay(true);
    m_server->Get("/getVersionFile.htm", [this](const httplib::Request &request, httplib::Response &response) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_manifestRequests.append(QString::fromStdString(request.get_param_value("version")));
        }
        answer(lookup(std::string()), &response);
    });
    m_server->Get("/getVersionStream.htm", [this](const httplib::Request &request, httplib::Response &response) {
        const std::string path = request.get_param_value("path");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fileRequests.append(QString::fromStdString(path));
        }
        answer(lookup("file:" + path), &response);
    });
    m_server->Get("/cms/uninstallReason/getPresent", [this](const httplib::Request &, httplib::Response &response) {
        answer(lookup("reasons"), &response);
    });
    m_server->Post("/cms/uninstallReason/getUserUninstallReason",
                   [this](const httplib::Request &request, httplib::Response &response) {
                       std::lock_guard<std::mutex> lock(m_mutex);
                       m_reports.append(QByteArray::fromStdString(request.body));
                       m_reportTypes.append(QString::fromStdString(request.get_header_value("Content-Type")));
                       response.set_content("{}", "application/json");
                   });
    m_server->Post("/postUpdateOutcome.htm", [this](const httplib::Request &request, httplib::Response &response) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes.append(QByteArray::fromStdString(request.body));
        }
        answer(lookup("outcome"), &response);
    });
    m_answers["outcome"] = Answer{QByteArray(), 204, Mode::Normal};
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeServer::~FakeServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    m_thread.join();
}

QString FakeServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

void FakeServer::setManifest(const Answer &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[std::string()] = answer;
}

void FakeServer::setFile(const QString &path, const Answer &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers["file:" + path.toStdString()] = answer;
}

QStringList FakeServer::fileRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileRequests;
}

QStringList FakeServer::manifestRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manifestRequests;
}

void FakeServer::setReasons(const Answer &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers["reasons"] = answer;
}

QList<QByteArray> FakeServer::reports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

QStringList FakeServer::reportTypes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reportTypes;
}

void FakeServer::setOutcomeAnswer(const Answer &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers["outcome"] = answer;
}

QList<QByteArray> FakeServer::outcomes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcomes;
}

FakeServer::Answer FakeServer::lookup(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_answers.find(key);
    if (found == m_answers.end())
        return Answer{QByteArray("not here"), 404, Mode::Normal};
    return found->second;
}

void FakeServer::answer(const Answer &answer, void *responseObject)
{
    auto &response = *static_cast<httplib::Response *>(responseObject);
    auto waitForStop = [this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping.wait_for(lock, longestStall, [this] { return m_stopped; });
    };
    const std::string body = answer.body.toStdString();
    response.status = answer.status;
    switch (answer.mode) {
    case Mode::Normal:
        if (!answer.contentEncoding.isEmpty())
            response.set_header("Content-Encoding", answer.contentEncoding.toStdString());
        if (!answer.location.isEmpty())
            response.set_header("Location", answer.location.toStdString());
        response.set_content(body, "application/octet-stream");
        break;
    case Mode::Stall:
        waitForStop();
        response.status = 503;
        break;
    case Mode::StallMidBody:
    case Mode::Cut: {
        const Mode mode = answer.mode;
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [body, mode, waitForStop](size_t offset, size_t, httplib::DataSink &sink) {
                                          if (offset == 0) {
                                              sink.write(body.data(), body.size() / 2);
                                              return true;
                                          }
                                          if (mode == Mode::StallMidBody)
                                              waitForStop();
                                          return false; // closes the connection short of the length
                                      });
        break;
    }
    case Mode::Endless: {
        if (!answer.contentEncoding.isEmpty())
            response.set_header("Content-Encoding", answer.contentEncoding.toStdString());
        const std::string repeat = answer.repeat.isEmpty() ? body : answer.repeat.toStdString();
        // Each piece waits its own share of time after the last one, or
        // after now when the reader kept the sender waiting: a sender that
        // was held back never catches up in one unpaced burst.
        auto due = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        response.set_chunked_content_provider(
                "application/octet-stream", [this, body, repeat, due](size_t offset, httplib::DataSink &sink) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_stopped)
                            return false;
                    }
                    const std::string &piece = offset == 0 ? body : repeat;
                    const std::chrono::duration<double> share(double(piece.size()) / endlessBytesPerSecond);
                    *due = std::max(*due, std::chrono::steady_clock::now())
                            + std::chrono::duration_cast<std::chrono::nanoseconds>(share);
                    std::this_thread::sleep_until(*due);
                    m_endlessBytes += qint64(piece.size());
                    return sink.write(piece.data(), piece.size());
                });
        break;
    }
    case Mode::Trickle:
        response.set_content_provider(
                body.size(), "application/octet-stream", [this, body](size_t offset, size_t, httplib::DataSink &sink) {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    if (m_stopping.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopped; }))
                        return false;
                    lock.unlock();
                    sink.write(body.data() + offset, std::min<size_t>(8, body.size() - offset));
                    return true;
                });
        break;
    }
}
