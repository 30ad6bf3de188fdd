#ifndef VIRTUALDISPLAY_H
#define VIRTUALDISPLAY_H

#include <QProcess>
#include <QRegularExpression>
#include <QSize>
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
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-noreset"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) { }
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
        return xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(title),
                        QStringLiteral("mousemove"), QStringLiteral("--window"), QStringLiteral("%1"),
                        QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }

    // Types text into the first shown window with that exact title, where
    // its keyboard focus is, then presses keys (xdotool's names: "Tab",
    // "Return"). xdotool's type takes every word after it as text: the keys
    // go in a call of their own.
    bool type(const QString &title, const QString &text, const QStringList &keys = {}) const
    {
        const QStringList focus{QStringLiteral("search"),      QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"),      QStringLiteral("^%1$").arg(title),
                                QStringLiteral("windowfocus"), QStringLiteral("--sync")};
        if (!text.isEmpty()
            && !xdotool(QStringList(focus)
                        << QStringLiteral("type") << QStringLiteral("--delay") << QStringLiteral("20") << text))
            return false;
        return keys.isEmpty()
                || xdotool(QStringList(focus)
                           << QStringLiteral("key") << QStringLiteral("--delay") << QStringLiteral("50") << keys);
    }

    // Whether a window with that exact title is shown.
    bool shows(const QString &title) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^%1$").arg(title)});
    }

    // The size on the display of the first shown window with that exact
    // title; invalid when none shows.
    QSize windowSize(const QString &title) const
    {
        QByteArray shell;
        if (!run(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^%1$").arg(title), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")},
                 &shell))
            return QSize();
        const auto value = [&shell](const char *name) {
            const QRegularExpressionMatch match =
                    QRegularExpression(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(name)),
                                       QRegularExpression::MultilineOption)
                            .match(QString::fromLatin1(shell));
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        };
        return QSize(value("WIDTH"), value("HEIGHT"));
    }

    // Saves a picture of the whole display, for a failure's record.
    bool saveScreen(const QString &file) const
    {
        return run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    }

private:
    bool xdotool(const QStringList &arguments) const { return run(QStringLiteral("xdotool"), arguments); }
    bool run(const QString &tool, const QStringList &arguments, QByteArray *output = nullptr) const
    {
        if (!m_server.processId())
            return false;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(env);
        process.start(tool, arguments);
        const bool ended = process.waitForFinished(10000);
        if (output)
            *output = process.readAllStandardOutput();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QProcess m_server;
    QString m_display;
};

#endif // VIRTUALDISPLAY_H
