#ifndef FAKESERVER_H
#define FAKESERVER_H

#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// The update server and the reasons web service on 127.0.0.1 with an
// ephemeral port, running on a thread of its own, giving canned and
// deliberately broken answers.
class FakeServer
{
public:
    enum class Mode {
        Normal,       // the status and body as given
        Stall,        // no answer at all until the server stops
        StallMidBody, // half the body, then silence
        Cut,          // half the body, then the connection closes
        Trickle,      // a few bytes of the body every tenth of a second
        Endless, // the body over and over (or then repeat), as fast as it is taken up to 256 MB/s, without a length
    };
    struct Answer
    {
        QByteArray body;
        int status = 200;
        Mode mode = Mode::Normal;
        QByteArray contentEncoding = {}; // sent as Content-Encoding, with a Normal answer
        QByteArray location = {};        // sent as Location, with a Normal answer (a redirect)
        QByteArray repeat = {};          // Endless: after the body, this over and over (else the body)
    };

    FakeServer();
    ~FakeServer();

    QString address() const; // "http://127.0.0.1:PORT/"
    void setManifest(const Answer &answer);
    // A file answered for the query value path=PATH.
    void setFile(const QString &path, const Answer &answer);
    // The query values path= of the file requests so far, in order.
    QStringList fileRequests() const;
    QStringList manifestRequests() const; // their version= values
    // How many bytes the endless answers have sent so far: what a client
    // took before it gave up, and what the system's buffers held.
    qint64 endlessBytesSent() const { return m_endlessBytes; }
    void setReasons(const Answer &answer);
    // The bodies and content types of the reports posted so far, in order.
    QList<QByteArray> reports() const;
    QStringList reportTypes() const;
    // The updaters' outcome reports: how they are answered (204 by
    // default), and their bodies so far.
    void setOutcomeAnswer(const Answer &answer);
    QList<QByteArray> outcomes() const;

private:
    void answer(const Answer &answer, void *response);
    Answer lookup(const std::string &key) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::atomic<qint64> m_endlessBytes{0};
    std::map<std::string, Answer> m_answers; // "" is the manifest, "reasons" the reasons, "outcome" ...
    QStringList m_fileRequests;
    QStringList m_manifestRequests;
    QList<QByteArray> m_reports;
    QStringList m_reportTypes;
    QList<QByteArray> m_outcomes;
};

#endif // FAKESERVER_H
