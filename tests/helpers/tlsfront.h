#ifndef TLSFRONT_H
#define TLSFRONT_H

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

// HTTPS in front of a plain server on 127.0.0.1: socat speaks TLS with the
// certificate given and passes every connection on to the server's port, so
// that whatever the server answers (redirects, broken answers) comes over
// TLS as it is. Its address names "localhost", which the tests'
// certificates are for.
class TlsFront
{
public:
    TlsFront(const QString &certificate, const QString &key, quint16 serverPort)
    {
        QTcpServer probe; // a free port, given back just before socat takes it
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return;
        const quint16 port = probe.serverPort();
        probe.close();
        m_process.start(QStringLiteral("socat"),
                        {QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,cert=%2,key=%3,verify=0")
                                 .arg(port)
                                 .arg(certificate, key),
                         QStringLiteral("TCP:127.0.0.1:%1").arg(serverPort)});
        if (!m_process.waitForStarted(5000))
            return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100)) {
                m_address = QStringLiteral("https://localhost:%1/").arg(port);
                return;
            }
            QThread::msleep(50);
        }
    }
    ~TlsFront()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    QString address() const { return m_address; } // empty when socat did not start

private:
    QProcess m_process;
    QString m_address;
};

#endif // TLSFRONT_H
