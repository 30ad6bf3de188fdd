#include "outcomereport.h"

#include "proxycredentials.h"
#include "releaselayout.h"
#include "transferguard.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

const qint64 maxAnswerBytes = 4096; // the server answers with no body at all

} // namespace

OutcomeReport::OutcomeReport(const QString &server, ProxyCredentials *proxyCredentials, QObject *parent)
    : QObject(parent), m_address(ReleaseLayout::reportAddress(server)), m_manager(new QNetworkAccessManager(this))
{
    // The runs' proxies with their credentials; a proxy's question here is
    // not asked again: the report is not worth the user's time.
    proxyCredentials->lend(m_manager);
}

void OutcomeReport::send(const UpdateOutcome &outcome)
{
    const QByteArray body = outcome.toJson();
    qDebug().noquote() << "outcome report:" << QString::fromUtf8(body);
    QNetworkRequest request =
            TransferGuard::request(m_address, "identity", TransferLimits::fromEnvironment().timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = m_manager->post(request, body);
    TransferGuard::watch(reply, maxAnswerBytes);
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        --m_pending;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status / 100 == 2)
            qDebug().noquote() << "outcome report taken";
        else
            qDebug().noquote() << "outcome report not taken:" << TransferGuard::failureOf(reply);
        reply->deleteLater();
        if (m_pending == 0)
            emit settled();
    });
}

void OutcomeReport::finish(int timeoutMs)
{
    if (m_pending == 0)
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &OutcomeReport::settled, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
    if (m_pending > 0)
        qDebug().noquote() << "outcome report not taken: no answer before the updater ended";
}
