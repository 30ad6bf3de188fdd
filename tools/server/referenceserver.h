#ifndef REFERENCESERVER_H
#define REFERENCESERVER_H

#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}
class Dashboard;
class HeadDeadline;
class RateLimit;
class Store;

// Serves published releases as the update server protocol fixes it, takes
// the updaters' outcome reports, and is the uninstall reasons service:
// reasons from a JSON file. What clients post is kept in a Store (or,
// without one, taken and dropped), each client address posting a few a
// minute to each page. With a password, the vendor's dashboard shows what
// the store holds. Files are streamed from disk; nothing outside a release
// is ever served, and nothing of a withdrawn version (410). Over HTTP, or
// over HTTPS with a certificate.
class ReferenceServer
{
public:
    // With a certificate (a PEM chain, the server's first) and its key, it
    // speaks HTTPS only.
    ReferenceServer(const QString &releases, const QString &reasonsFile, Store *store,
                    const QString &tlsCertificate = QString(), const QString &tlsKey = QString());
    ~ReferenceServer();

    // False when the certificate or key could not be loaded.
    bool isValid() const;

    bool loadReasons(QString *error);
    // Binds to host and port (0: any free port); returns the port, or -1.
    int bind(const QString &host, int port);
    void run(); // until stop()
    void stop();

    // How many connections are served at once, and how long a client may
    // take to send a request head by default.
    static constexpr int workers = 256;
    static constexpr std::chrono::seconds defaultHeadDeadline{10};
    // The largest request body by default: an uninstall report is a few
    // hundred bytes. And how many a client address may post a minute.
    static constexpr size_t defaultMaxBodyBytes = 8 * 1024;
    static constexpr int defaultPostsPerMinute = 10;
    // Wrong dashboard passwords a client may give a minute.
    static constexpr int wrongPasswordsPerMinute = 10;
    void setHeadDeadline(std::chrono::seconds deadline) { m_headDeadlineTime = deadline; } // before bind()
    void setMaxBodyBytes(size_t bytes);                                                    // before bind()
    void setPostsPerMinute(int posts);                                                     // before bind()
    // The dashboard's password (any user name goes with it); without one
    // the dashboard is not served at all.
    void setDashboardPassword(const QByteArray &password); // before bind()

private:
    void setUpConnections(); // workers, socket options, keep-alive, the request log
    void setUpRoutes();
    void serveManifest(const httplib::Request &request, httplib::Response &response);
    void serveFile(const httplib::Request &request, httplib::Response &response);
    void storeReport(const httplib::Request &request, httplib::Response &response);  // an uninstall report
    void storeOutcome(const httplib::Request &request, httplib::Response &response); // an update's outcome
    // The checks every post passes first: the client's rate, the body's size.
    bool admitPost(RateLimit *limit, const httplib::Request &request, httplib::Response &response);
    void serveDashboard(const httplib::Request &request, httplib::Response &response);
    std::shared_ptr<const Dashboard> dashboard();
    bool isVendor(const httplib::Request &request) const;
    bool isWithdrawn(const std::string &version) const;

    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<HeadDeadline> m_headDeadline;
    std::chrono::seconds m_headDeadlineTime = defaultHeadDeadline;
    std::string m_releases;
    QString m_reasonsFile;
    Store *m_store;
    std::unique_ptr<RateLimit> m_rateLimit;        // of the survey's answers
    std::unique_ptr<RateLimit> m_outcomeRateLimit; // of the updates' outcomes
    std::unique_ptr<RateLimit> m_loginRateLimit;   // of the dashboard's wrong passwords
    QByteArray m_dashboardPassword;
    size_t m_maxBodyBytes = defaultMaxBodyBytes;
    std::string m_reasons;
    QHash<int, QString> m_reasonNames;
    // The dashboard as last made, and when.
    static constexpr std::chrono::seconds dashboardAge{10};
    std::mutex m_dashboardMutex;
    std::shared_ptr<const Dashboard> m_dashboard;
    std::chrono::steady_clock::time_point m_dashboardMade;
    std::mutex m_logMutex;
};

#endif // REFERENCESERVER_H
