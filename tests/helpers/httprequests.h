#ifndef HTTPREQUESTS_H
#define HTTPREQUESTS_H

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QUrl>

// Requests to the servers the tests run: written by hand, so that their
// headers and the answer's bytes as they came over the wire are exactly
// what they are, or through Qt, as a client would send them.

// An answer as it came over the wire, to a request written by hand.
struct RawReply
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return QByteArray();
    }
};

// GET target from server (http:// or https://, whose certificate the
// authority given must have issued for "localhost"), or POST to it, with
// more header lines ("Name: value\r\n") when given.
inline RawReply rawGet(const QString &server, const QString &target, const QByteArray &acceptEncoding,
                       const QList<QSslCertificate> &authority = {}, const QByteArray &moreHeaders = {})
{
    const QUrl url(server);
    QSslSocket socket;
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(authority);
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(url.host(), quint16(url.port()), QStringLiteral("localhost"));
        if (!socket.waitForEncrypted(10000))
            return RawReply();
    } else {
        socket.connectToHost(url.host(), quint16(url.port()));
        if (!socket.waitForConnected(5000))
            return RawReply();
    }
    // "POST target" posts nothing to target.
    const bool post = target.startsWith(QLatin1String("POST "));
    QByteArray request = post ? QByteArray("POST /" + target.mid(5).toUtf8() + " HTTP/1.1\r\nContent-Length: 0\r\n")
                              : QByteArray("GET /" + target.toUtf8() + " HTTP/1.1\r\n");
    request += "Host: localhost\r\nConnection: close\r\n";
    if (!acceptEncoding.isNull())
        request += "Accept-Encoding: " + acceptEncoding + "\r\n";
    socket.write(request + moreHeaders + "\r\n");
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        all += socket.readAll();
    all += socket.readAll();
    const int end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return RawReply();
    RawReply reply{0, all.left(end), all.mid(end + 4)};
    reply.status = reply.head.mid(9, 3).toInt(); // "HTTP/1.1 200 OK"
    return reply;
}

struct Reply
{
    int status;
    QByteArray body;
};

// A GET, or a POST of post, with the address a proxy in front would say it
// was asked from, when given.
inline Reply fetch(const QString &url, const QByteArray &post = QByteArray(), const QByteArray &forwardedFor = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url, QUrl::TolerantMode)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!forwardedFor.isEmpty())
        request.setRawHeader("X-Forwarded-For", forwardedFor);
    QNetworkReply *reply = post.isNull() ? manager.get(request) : manager.post(request, post);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return result;
}

#endif // HTTPREQUESTS_H
