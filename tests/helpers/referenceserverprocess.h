#ifndef REFERENCESERVERPROCESS_H
#define REFERENCESERVERPROCESS_H

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The project's reference server as a child process on a free port.
class ReferenceServerProcess
{
public:
    explicit ReferenceServerProcess(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(LOOMI_SERVER_PATH), arguments + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^listening on (http://\\S+/)"))
                                                      .match(QString::fromUtf8(m_process.readLine()));
        m_address = match.captured(1);
    }
    ~ReferenceServerProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    QString address() const { return m_address; } // empty when it did not start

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
