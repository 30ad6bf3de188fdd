#ifndef PROXYCREDENTIALS_H
#define PROXYCREDENTIALS_H

#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

// How the transfers answer a proxy that asks who the user is. On Windows, Qt
// first answers NTLM and Negotiate with the logged-on user (SSPI) by itself;
// only a proxy that refuses that, or asks for Basic or Digest, comes here.
// The credentials given for a proxy go with that proxy alone (host and
// port), for every request of every manager served from then on: Qt then
// answers with them itself, so that any further question from that proxy
// is a refusal. They are kept in memory only: never in a file, the
// registry or the log. A question they cannot answer is remembered as the
// challenge, for the window to ask the user. Thread-safe: managers answer
// on their own threads.
class ProxyCredentials
{
public:
    // A proxy's question that the credentials at hand could not answer.
    struct Challenge
    {
        QString proxy;        // host:port
        QString scheme;       // "Basic", "Digest", "NTLM"
        QString realm;        // as the proxy gave it, printable
        bool refused = false; // the credentials given were refused
    };

    // Gives manager's requests the credentials known for their proxies, and
    // takes its proxies' questions, from now on. The manager is one run's.
    void serve(QNetworkAccessManager *manager);
    // Only gives manager's requests the credentials known for their proxies;
    // its proxies' questions go unanswered and are not taken.
    void lend(QNetworkAccessManager *manager);
    // The challenge left unanswered since the last call, if any.
    bool takeChallenge(Challenge *challenge);
    // The credentials for challenge's proxy from the next run on.
    void setCredentials(const Challenge &challenge, const QString &user, const QString &password);
    void forget();

private:
    class Proxies;
    struct Credentials
    {
        QString user;
        QString password;
        bool basic = false;
    };

    void answer(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void addTo(QNetworkProxy *proxy);

    QMutex m_mutex;
    QHash<QString, Credentials> m_credentials; // by host:port
    std::optional<Challenge> m_challenge;      // not yet taken
};

#endif // PROXYCREDENTIALS_H
