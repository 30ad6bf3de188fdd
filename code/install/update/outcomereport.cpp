#include "outcomereport.h"

#include "proxycredentials.h"
#include "releaselayout.h"
#include "transferguard.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QWaitCondition>

namespace {

const qint64 maxAnswerBytes = 4096;  // the server answers with no body at all
const unsigned long endingMs = 1000; // for the thread to end once the posts are cut off

} // namespace

// The posts, on the report's thread.
class OutcomeReport::Sender : public QObject
{
public:
    Sender(const QString &address, ProxyCredentials *proxyCredentials)
        : m_address(address), m_proxyCredentials(proxyCredentials)
    {
    }

    void post(const QByteArray &body)
    {
        if (!m_manager) {
            m_manager = new QNetworkAccessManager(this);
            // The runs' proxies with their credentials; a proxy's question
            // here is not asked again: the report is not worth the user's time.
            m_proxyCredentials->lend(m_manager);
        }
        QNetworkRequest request =
                TransferGuard::request(m_address, "identity", TransferLimits::fromEnvironment().timeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_manager->post(request, body);
        TransferGuard::watch(reply, maxAnswerBytes);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && status / 100 == 2)
                qDebug().noquote() << "outcome report taken";
            else
                qDebug().noquote() << "outcome report not taken:" << TransferGuard::failureOf(reply);
            reply->deleteLater();
            settle();
        });
    }

    void expect()
    {
        QMutexLocker lock(&m_mutex);
        ++m_pending;
    }

    // Whether every post was answered before the deadline.
    bool waitForAll(QDeadlineTimer deadline)
    {
        QMutexLocker lock(&m_mutex);
        while (m_pending > 0) {
            if (!m_settled.wait(&m_mutex, deadline))
                return false;
        }
        return true;
    }

private:
    void settle()
    {
        QMutexLocker lock(&m_mutex);
        --m_pending;
        m_settled.wakeAll();
    }

    const QString m_address;
    ProxyCredentials *m_proxyCredentials;
    QNetworkAccessManager *m_manager = nullptr;
    QMutex m_mutex;
    QWaitCondition m_settled;
    int m_pending = 0;
};

OutcomeReport::OutcomeReport(const QString &server, ProxyCredentials *proxyCredentials, QObject *parent)
    : QObject(parent),
      m_thread(new QThread),
      m_sender(new Sender(ReleaseLayout::reportAddress(server), proxyCredentials))
{
    m_sender->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_sender, &QObject::deleteLater);
    m_thread->start();
}

OutcomeReport::~OutcomeReport()
{
    m_thread->quit();
    // A thread still held in finding the proxy is left to the program's end.
    if (m_thread->wait(endingMs))
        delete m_thread;
}

void OutcomeReport::send(const UpdateOutcome &outcome)
{
    const QByteArray body = outcome.toJson();
    qDebug().noquote() << "outcome report:" << QString::fromUtf8(body);
    m_sender->expect();
    Sender *sender = m_sender;
    QMetaObject::invokeMethod(sender, [sender, body] { sender->post(body); });
}

void OutcomeReport::finish(int timeoutMs)
{
    if (!m_sender->waitForAll(QDeadlineTimer(timeoutMs)))
        qDebug().noquote() << "outcome report not taken: no answer before the updater ended";
}
