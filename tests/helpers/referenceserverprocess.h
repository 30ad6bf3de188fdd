#ifndef REFERENCESERVERPROCESS_H
#define REFERENCESERVERPROCESS_H

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The project's reference server as a child process over the releases
// folder, which it makes when missing, on a free port unless more names one.
class ReferenceServerProcess
{
public:
    explicit ReferenceServerProcess(const QString &releases, const QStringList &more = {})
    {
        QDir().mkpath(releases);
        QStringList arguments = QStringList{QStringLiteral("--releases"), releases} + more;
        if (!more.contains(QStringLiteral("--port")))
            arguments << QStringLiteral("--port") << QStringLiteral("0");
        m_process.start(QStringLiteral(LOOMI_SERVER_PATH), arguments);
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) { }
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^listening on (https?://\\S+/)"))
                                                      .match(QString::fromUtf8(m_process.readLine()));
        m_address = match.captured(1);
    }
    ~ReferenceServerProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    QString address() const { return m_address; } // empty when it did not start
    // Waits for the server to end by itself; its exit status, or -1.
    int exitCode()
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(10000))
            return -1;
        if (m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    QByteArray errors() { return m_process.readAllStandardError(); }

    // The request lines it has logged so far: "GET /target status".
    QStringList log()
    {
        m_seen += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_seen.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QProcess m_process;
    QString m_address;
    QString m_seen;
};

#endif // REFERENCESERVERPROCESS_H
