#ifndef PROXYCREDENTIALS_H
#define PROXYCREDENTIALS_H

#include <QMutex>
#include <QString>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

// How the transfers answer a proxy that asks who the user is. On Windows, Qt
// first answers NTLM and Negotiate with the logged-on user (SSPI) by itself;
// only a proxy that refuses that, or asks for Basic or Digest, comes here.
// The credentials given for a proxy answer that proxy alone, for every
// request of every manager served, and are kept in memory only: never in a
// file, the registry or the log. A proxy they cannot answer is remembered as
// the challenge, for the window to ask the user. Thread-safe: managers
// answer on their own threads.
class ProxyCredentials
{
public:
    // A proxy's question that the credentials at hand could not answer.
    struct Challenge
    {
        QString proxy;        // host:port
        QString scheme;       // "Basic", "Digest", "NTLM" or "Negotiate"
        QString realm;        // as the proxy gave it, printable
        bool refused = false; // the credentials given were refused
    };

    // Answers every proxy challenge of manager's requests from now on.
    void serve(QNetworkAccessManager *manager);
    // The challenge left unanswered since the last call, if any.
    bool takeChallenge(Challenge *challenge);
    // The credentials for challenge's proxy from now on.
    void setCredentials(const Challenge &challenge, const QString &user, const QString &password);
    void forget();

private:
    void answer(const QNetworkProxy &proxy, QAuthenticator *authenticator);

    QMutex m_mutex;
    QString m_proxy;
    QString m_user;
    QString m_password;
    bool m_saidInClear = false;
    bool m_hasChallenge = false;
    Challenge m_challenge;
};

#endif // PROXYCREDENTIALS_H
