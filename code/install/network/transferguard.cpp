#include "transferguard.h"

#include "speedfloor.h"
#include "testsettings.h"

#include <QDebug>
#include <QIODevice>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

#include <algorithm>

namespace {

const qint64 bufferBeyondCap = 1 << 20;
const int maxRedirects = 5;

QString certificateOf(const QSslError &error)
{
    const QSslCertificate certificate = error.certificate();
    if (certificate.isNull())
        return QString();
    return QStringLiteral("certificate \"%1\" issued by \"%2\", valid %3 to %4: ")
            .arg(certificate.subjectDisplayName(), certificate.issuerDisplayName(),
                 certificate.effectiveDate().toString(Qt::ISODate), certificate.expiryDate().toString(Qt::ISODate));
}

// The server's answer, as its status line gives it.
// A proxy's 407 says what it asks for: the scheme it was not answered in,
// or one that Qt cannot answer (Digest with SHA-256 alone, say).
QString statusOf(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString cause = QStringLiteral("HTTP %1 %2")
                            .arg(status)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    if (status == 410)
        cause += QStringLiteral(" - the version was withdrawn");
    if (status == 407)
        cause += QStringLiteral(" - the proxy asks for: ")
                + QString::fromLatin1(reply->rawHeader("Proxy-Authenticate").left(200));
    return cause;
}

} // namespace

TransferLimits TransferLimits::fromEnvironment()
{
    return {int(qBound<qint64>(1, TestSettings::limit("LOOMI_TRANSFER_TIMEOUT_MS", TransferLimits().timeoutMs),
                               24 * 3600 * 1000)),
            SpeedFloor::Limits::fromEnvironment()};
}

QNetworkRequest TransferGuard::request(const QString &address, const QByteArray &acceptEncoding, int timeoutMs)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Accept-Encoding", acceptEncoding);
    // What a redirect leads to is checked as the first address would have
    // been: the signed content decides, not the address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    return request;
}

void TransferGuard::watch(QNetworkReply *reply, qint64 maxBytes, SpeedFloor *floor)
{
    // A body read whole is held by the reply until it has finished. With its
    // buffer a little past the cap (Qt fills it a network piece at a time,
    // so it must have room for the piece that crosses the cap), the reply
    // stops taking bytes from the network there, and the cap holds as the
    // bytes arrive rather than once the event loop has had a turn.
    if (maxBytes != noCap)
        reply->setReadBufferSize(maxBytes + bufferBeyondCap);
    new TransferGuard(reply, maxBytes, floor);
}

TransferGuard::TransferGuard(QNetworkReply *reply, qint64 maxBytes, SpeedFloor *floor)
    : QObject(reply), m_reply(reply), m_floor(floor ? floor : new SpeedFloor(this)), m_maxBytes(maxBytes)
{
    connect(reply, &QNetworkReply::downloadProgress, this, &TransferGuard::onProgress);
    // A reply whose buffer is bounded reports progress only as it is read;
    // what waits in the buffer counts as it arrives.
    connect(reply, &QIODevice::readyRead, this, [this] { onProgress(m_reply->bytesAvailable(), -1); });
    connect(reply, &QNetworkReply::metaDataChanged, this, &TransferGuard::onMetaData);
    connect(reply, &QNetworkReply::redirected, this,
            [](const QUrl &to) { qDebug().noquote() << "redirected to" << to.toString(); });
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            m_tlsProblems.append(certificateOf(error) + error.errorString());
        m_tlsProblems.removeDuplicates();
    });
    m_floor->watch(
            this, [this] { return isFinished(); }, [this](const QString &why) { end(why); });
}

bool TransferGuard::isFinished() const
{
    return m_reply->isFinished();
}

void TransferGuard::onProgress(qint64 received, qint64 total)
{
    if (received > m_received) {
        if (m_floor)
            m_floor->count(received - m_received);
        m_received = received;
    }
    if (m_maxBytes != noCap && (received > m_maxBytes || total > m_maxBytes))
        end(QStringLiteral("larger than %1 bytes").arg(m_maxBytes));
}

// The status and the announced length are known before the body arrives.
void TransferGuard::onMetaData()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (status >= 400) {
        end(statusOf(m_reply));
    } else if (m_maxBytes != noCap && length > m_maxBytes) {
        end(QStringLiteral("larger than %1 bytes: %2 announced").arg(m_maxBytes).arg(length));
    }
}

// Aborting from inside one of the reply's own signals makes it report its
// error twice; from the event loop it is clean, and a no-op once finished.
void TransferGuard::end(const QString &why)
{
    if (m_cause.isEmpty() && !m_reply->isFinished())
        m_cause = why;
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

QString TransferGuard::printable(QString text)
{
    for (QChar &c : text) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return text;
}

QString TransferGuard::failureOf(QNetworkReply *reply)
{
    return printable(causeOf(reply));
}

QString TransferGuard::causeOf(QNetworkReply *reply)
{
    const auto *guard = reply->findChild<TransferGuard *>(QString(), Qt::FindDirectChildrenOnly);
    if (guard && !guard->m_cause.isEmpty())
        return guard->m_cause;
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return QString();
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("name not found: ") + reply->url().host();
    case QNetworkReply::TimeoutError:
        return QStringLiteral("timed out connecting");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("timed out: nothing received for %1 ms").arg(reply->request().transferTimeout());
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("cut short: the server closed the connection before the answer was whole");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS: ")
                + (guard && !guard->m_tlsProblems.isEmpty() ? guard->m_tlsProblems.join(QStringLiteral("; "))
                                                            : reply->errorString());
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("proxy authentication required");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("more than %1 redirects").arg(maxRedirects);
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("redirect from https down to http refused");
    default:
        break;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return statusOf(reply);
    return reply->errorString();
}
