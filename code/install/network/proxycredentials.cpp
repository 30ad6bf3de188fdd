#include "proxycredentials.h"

#include "transferguard.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
// Qt says which scheme a proxy asked for only in its private part.
#include <QtNetwork/private/qauthenticator_p.h>

namespace {

const int maxRealmLength = 100; // characters shown of what the proxy calls itself

QString schemeOf(QAuthenticator &authenticator)
{
    switch (QAuthenticatorPrivate::getPrivate(authenticator)->method) {
    case QAuthenticatorPrivate::Basic:
        return QStringLiteral("Basic");
    case QAuthenticatorPrivate::Negotiate:
        return QStringLiteral("Negotiate");
    case QAuthenticatorPrivate::Ntlm:
        return QStringLiteral("NTLM");
    case QAuthenticatorPrivate::DigestMd5:
        return QStringLiteral("Digest");
    case QAuthenticatorPrivate::None:
        break;
    }
    return QStringLiteral("unknown");
}

QString addressOf(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
}

} // namespace

// The system's proxies, as Qt finds them for any manager, each with the
// credentials given for it: Qt then answers its questions with them, in a
// tunnel's CONNECT as in a proxied request, before trying the logon.
class ProxyCredentials::Proxies : public QNetworkProxyFactory
{
public:
    explicit Proxies(ProxyCredentials *credentials) : m_credentials(credentials) { }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            m_credentials->addTo(&proxy);
        return proxies;
    }

private:
    ProxyCredentials *m_credentials;
};

void ProxyCredentials::lend(QNetworkAccessManager *manager)
{
    manager->setProxyFactory(new Proxies(this));
}

void ProxyCredentials::serve(QNetworkAccessManager *manager)
{
    lend(manager);
    QObject::connect(
            manager, &QNetworkAccessManager::proxyAuthenticationRequired, manager,
            [this](const QNetworkProxy &proxy, QAuthenticator *authenticator) { answer(proxy, authenticator); },
            Qt::DirectConnection);
    QMutexLocker lock(&m_mutex);
    for (auto it = m_credentials.cbegin(); it != m_credentials.cend(); ++it) {
        // Qt reaches proxies over plain TCP only, as browsers mostly do.
        if (it.value().basic)
            qDebug().noquote() << "proxy gets the credentials in clear (Basic over plain HTTP) -" << it.key();
    }
}

bool ProxyCredentials::takeChallenge(Challenge *challenge)
{
    QMutexLocker lock(&m_mutex);
    if (!m_challenge)
        return false;
    *challenge = *m_challenge;
    m_challenge.reset();
    return true;
}

void ProxyCredentials::setCredentials(const Challenge &challenge, const QString &user, const QString &password)
{
    QMutexLocker lock(&m_mutex);
    m_credentials.insert(challenge.proxy, {user, password, challenge.scheme == QLatin1String("Basic")});
}

void ProxyCredentials::forget()
{
    QMutexLocker lock(&m_mutex);
    m_credentials.clear();
    m_challenge.reset();
}

void ProxyCredentials::addTo(QNetworkProxy *proxy)
{
    if (proxy->type() != QNetworkProxy::HttpProxy)
        return;
    QMutexLocker lock(&m_mutex);
    const auto known = m_credentials.constFind(addressOf(*proxy));
    if (known == m_credentials.cend())
        return;
    proxy->setUser(known->user);
    proxy->setPassword(known->password);
}

// Never answers itself: a proxy that has credentials got them from its
// factory, and asks again only when it refused them.
void ProxyCredentials::answer(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Challenge challenge;
    challenge.proxy = addressOf(proxy);
    challenge.scheme = schemeOf(*authenticator);
    challenge.realm = TransferGuard::printable(authenticator->realm().left(maxRealmLength))
                              .replace(QLatin1Char('"'), QLatin1Char('\''));
    // Qt passes on a 407 from a server too (inside a tunnel, or with no
    // proxy at all), as if a proxy had asked: no one gets credentials for it.
    if (proxy.type() != QNetworkProxy::HttpProxy || proxy.hostName().isEmpty()) {
        qDebug().noquote() << "not a proxy, yet asks for proxy credentials: nothing given";
        return;
    }
    if (challenge.scheme == QLatin1String("Negotiate")) {
        // Qt answers Negotiate with the logon alone, never with a user and password.
        qDebug().noquote() << "proxy asks for credentials (Negotiate), which only the user's logon answers -"
                           << challenge.proxy;
        return;
    }
    QMutexLocker lock(&m_mutex);
    challenge.refused = m_credentials.contains(challenge.proxy);
    if (challenge.refused) {
        qDebug().noquote() << "proxy refused the credentials -" << challenge.proxy;
    } else {
        const QString realm =
                challenge.realm.isEmpty() ? QString() : QStringLiteral(", realm \"%1\"").arg(challenge.realm);
        qDebug().noquote() << QStringLiteral("proxy asks for credentials (%1%2) - %3")
                                      .arg(challenge.scheme, realm, challenge.proxy);
    }
    m_challenge = challenge;
}
