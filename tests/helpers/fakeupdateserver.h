#ifndef FAKEUPDATESERVER_H
#define FAKEUPDATESERVER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// An update server on 127.0.0.1 with an ephemeral port, running on a thread
// of its own, that gives canned and deliberately broken answers.
class FakeUpdateServer
{
public:
    enum class Mode {
        Normal,       // the status and body as given
        Stall,        // no answer at all until the server stops
        StallMidBody, // half the body, then silence
        Cut,          // half the body, then the connection closes
    };
    struct Answer
    {
        QByteArray body;
        int status = 200;
        Mode mode = Mode::Normal;
    };

    FakeUpdateServer();
    ~FakeUpdateServer();

    QString address() const; // "http://127.0.0.1:PORT/"
    void setManifest(const Answer &answer);
    // A file answered for the query value path=PATH.
    void setFile(const QString &path, const Answer &answer);
    // The query values path= of the file requests so far, in order.
    QStringList fileRequests() const;
    QStringList manifestRequests() const; // their version= values

private:
    void answer(const Answer &answer, void *response);
    Answer lookup(const std::string &key) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::map<std::string, Answer> m_answers; // "" is the manifest
    QStringList m_fileRequests;
    QStringList m_manifestRequests;
};

#endif // FAKEUPDATESERVER_H
