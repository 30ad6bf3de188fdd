#ifndef RECORDINGPROXY_H
#define RECORDINGPROXY_H

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The tests' HTTP proxy (recording-proxy.py) as a child process on a free
// port of 127.0.0.1: it records every request it is given into a file, and
// takes each name given to a port of 127.0.0.1, so that a server under a
// name that resolves nowhere is reached only through it. Given a demand, it
// answers 407 until a request carries the right credentials in its scheme
// (basic, digest-md5, digest-sha256, digest-both, ntlm, negotiate,
// negotiate-only).
class RecordingProxy
{
public:
    struct Demand
    {
        QString scheme; // none when empty
        QString user;
        QString password;
    };

    RecordingProxy(const QString &logFile, const QMap<QString, quint16> &names, const Demand &demand = {})
        : m_logFile(logFile)
    {
        QStringList arguments{QStringLiteral(LOOMI_TESTS_SOURCE_DIR "/helpers/recording-proxy.py"), logFile};
        if (!demand.scheme.isEmpty())
            arguments << QStringLiteral("--demand") << demand.scheme << demand.user << demand.password;
        for (auto it = names.begin(); it != names.end(); ++it)
            arguments << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
        m_process.start(QStringLiteral("python3"), arguments);
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) { }
        m_port = QRegularExpression(QStringLiteral("^listening on (\\d+)"))
                         .match(QString::fromUtf8(m_process.readLine()))
                         .captured(1)
                         .toUShort();
    }
    ~RecordingProxy()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint16 port() const { return m_port; } // 0 when it did not start
    // The requests so far, one line each: "GET http://name/path?query"; with
    // a demand also "407 GET ...", "refused SCHEME USER", "accepted SCHEME USER".
    QStringList requests() const
    {
        QFile log(m_logFile);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QProcess m_process;
    QString m_logFile;
    quint16 m_port = 0;
};

#endif // RECORDINGPROXY_H
