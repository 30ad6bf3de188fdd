#ifndef VIRTUALDISPLAY_H
#define VIRTUALDISPLAY_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QSysInfo>

// An Xvfb server of the test's own, for programs that show real windows.
// It must not reset when its last client goes, or the next one is refused.
// A Windows test shows them on its own desktop (under Wine, the virtual
// display it runs on), and cannot click.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        if (QSysInfo::productType() == QLatin1String("windows")) {
            m_display = QStringLiteral("the desktop");
            return;
        }
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1024x768x24"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~VirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    QString display() const { return m_display; } // empty when Xvfb did not start

    // Makes a program started with env show its windows here.
    void addTo(QProcessEnvironment &env) const
    {
        if (!m_server.processId())
            return;
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    // Clicks at a point of the first window with that exact title.
    bool click(const QString &title, int x, int y) const
    {
        if (!m_server.processId())
            return false;
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        addTo(env);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(title),
                    QStringLiteral("mousemove"), QStringLiteral("--window"), QStringLiteral("%1"),
                    QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    }

private:
    QProcess m_server;
    QString m_display;
};

#endif // VIRTUALDISPLAY_H
