#ifndef NGINXSERVER_H
#define NGINXSERVER_H

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>

// How NginxServer serves.
struct NginxServerOptions
{
    QString tlsCertificate; // with tlsKey: HTTPS
    QString tlsKey;
    QString surveyUpstream; // http://127.0.0.1:PORT
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// Debian's nginx with the project's configuration, as tools/server/nginx/
// serve.sh runs it, over a releases folder on a free port of 127.0.0.1:
// HTTPS with a certificate and key, the survey's pages passed on to an
// upstream when one is given. Its log is loomi-server's, one line a
// request, so that tests read either server's the same way.
class NginxServer
{
public:
    using Options = NginxServerOptions;

    // Whether nginx is installed (Debian's package nginx).
    static bool available()
    {
        return QFileInfo(QStringLiteral("/usr/sbin/nginx")).isExecutable()
                || !QStandardPaths::findExecutable(QStringLiteral("nginx")).isEmpty();
    }
    static QString script() { return QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/../tools/server/nginx/serve.sh"); }

    explicit NginxServer(const QString &releases, const Options &options = Options())
    {
        QDir().mkpath(releases);
        // nginx cannot pick a free port itself: one is found here and given
        // back just before nginx binds it, which another program may take
        // meanwhile, and then the next one is tried.
        for (int attempt = 0; attempt < 3 && m_address.isEmpty(); ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return;
            const QString port = QString::number(probe.serverPort());
            probe.close();
            QStringList arguments{script(), QStringLiteral("--releases"), releases, QStringLiteral("--port"), port};
            if (!options.tlsCertificate.isEmpty())
                arguments << QStringLiteral("--tls-cert") << options.tlsCertificate << QStringLiteral("--tls-key")
                          << options.tlsKey;
            if (!options.surveyUpstream.isEmpty())
                arguments << QStringLiteral("--survey-upstream") << options.surveyUpstream;
            stop();
            m_process.setProcessEnvironment(options.environment);
            m_process.start(QStringLiteral("bash"), arguments);
            if (!m_process.waitForStarted(10000))
                return;
            while (!m_process.canReadLine() && m_process.waitForReadyRead(15000)) { }
            const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^listening on (https?://\\S+/)"))
                                                          .match(QString::fromUtf8(m_process.readLine()));
            m_address = match.captured(1);
            m_errors += m_process.readAllStandardError();
        }
    }
    ~NginxServer() { stop(); }

    QString address() const { return m_address; } // empty when it did not start
    QByteArray errors() { return m_errors += m_process.readAllStandardError(); }

    // The requests it has logged so far: "GET /target status bytes[ gzip]".
    QStringList log()
    {
        m_seen += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_seen.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Ends serve.sh, which ends nginx and removes its folder; whether it did
    // within the time.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        if (m_process.waitForFinished(15000))
            return true;
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }

private:
    QProcess m_process;
    QString m_address;
    QString m_seen;
    QByteArray m_errors;
};

#endif // NGINXSERVER_H
