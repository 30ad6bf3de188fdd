#include "proxycredentials.h"

#include "transferguard.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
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

} // namespace

void ProxyCredentials::serve(QNetworkAccessManager *manager)
{
    QObject::connect(
            manager, &QNetworkAccessManager::proxyAuthenticationRequired, manager,
            [this](const QNetworkProxy &proxy, QAuthenticator *authenticator) { answer(proxy, authenticator); },
            Qt::DirectConnection);
}

bool ProxyCredentials::takeChallenge(Challenge *challenge)
{
    QMutexLocker lock(&m_mutex);
    if (!m_hasChallenge)
        return false;
    *challenge = m_challenge;
    m_hasChallenge = false;
    return true;
}

void ProxyCredentials::setCredentials(const Challenge &challenge, const QString &user, const QString &password)
{
    QMutexLocker lock(&m_mutex);
    m_proxy = challenge.proxy;
    m_user = user;
    m_password = password;
}

void ProxyCredentials::forget()
{
    QMutexLocker lock(&m_mutex);
    m_proxy.clear();
    m_user.clear();
    m_password.clear();
    m_hasChallenge = false;
}

// Qt asks again with the user it was given when the proxy refused him; it
// then fails the request unless given others.
void ProxyCredentials::answer(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    QMutexLocker lock(&m_mutex);
    Challenge challenge;
    challenge.proxy = QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
    challenge.scheme = schemeOf(*authenticator);
    challenge.realm = TransferGuard::printable(authenticator->realm().left(maxRealmLength));
    if (challenge.proxy == m_proxy && !m_user.isEmpty() && authenticator->user() != m_user) {
        if (challenge.scheme == QLatin1String("Basic") && !m_saidInClear) {
            // Qt reaches proxies over plain TCP only, as browsers mostly do.
            qDebug().noquote() << "proxy gets the credentials in clear (Basic over plain HTTP) -" << challenge.proxy;
            m_saidInClear = true;
        }
        authenticator->setUser(m_user);
        authenticator->setPassword(m_password);
        return;
    }
    if (challenge.scheme == QLatin1String("Negotiate")) {
        // Qt answers Negotiate with the logon alone, never with a user and password.
        qDebug().noquote() << "proxy asks for credentials (Negotiate), which only the user's logon answers -"
                           << challenge.proxy;
        return;
    }
    challenge.refused = challenge.proxy == m_proxy && !m_user.isEmpty();
    if (challenge.refused) {
        qDebug().noquote() << "proxy refused the credentials -" << challenge.proxy;
    } else {
        const QString realm =
                challenge.realm.isEmpty() ? QString() : QStringLiteral(", realm \"%1\"").arg(challenge.realm);
        qDebug().noquote() << QStringLiteral("proxy asks for credentials (%1%2) - %3")
                                      .arg(challenge.scheme, realm, challenge.proxy);
    }
    m_challenge = challenge;
    m_hasChallenge = true;
}
