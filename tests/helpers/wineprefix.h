#ifndef WINEPREFIX_H
#define WINEPREFIX_H

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextCodec>

#include <memory>

// The Windows build the Wine tests run: LOOMI_WINDOWS_BUILD, or the folder
// tools/build-windows.sh builds into.
inline QString windowsBuild()
{
    const QString fromEnv = qEnvironmentVariable("LOOMI_WINDOWS_BUILD");
    return fromEnv.isEmpty() ? QStringLiteral(LOOMI_SOURCE_DIR "/build-windows") : fromEnv;
}

// A Wine prefix of a test's own, copied from the template the Windows
// build's tests use, with HOME and the user's folders inside the test's
// folder, and its programs shown on a virtual display. The programs' debug
// output (the template prefix sends it to stderr) goes to wine.log.
class WinePrefix
{
public:
    WinePrefix(const QString &folder, const QString &display)
        : m_prefix(folder + QStringLiteral("/prefix")), m_log(folder + QStringLiteral("/wine.log"))
    {
        const QString tools = QStringLiteral(LOOMI_SOURCE_DIR "/tools/windows");
        m_env = wineEnvironment(tools, folder + QStringLiteral("/home"));
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the Linux tests' choice, not a Windows program's
        m_env.insert(QStringLiteral("WINEPREFIX"), m_prefix);
        m_env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        m_env.insert(QStringLiteral("DISPLAY"), display);

        const QString templatePrefix = windowsBuild() + QStringLiteral("/wine-template");
        const QString tasklist = windowsBuild() + QStringLiteral("/tests/bin/helpers/tasklist.exe");
        if (QProcess::execute(QStringLiteral("bash"),
                              {tools + QStringLiteral("/wine-template.sh"), templatePrefix, tasklist, m_prefix})
            != 0)
            return;
        // One server for the whole test, not one a program.
        m_valid = run(QStringLiteral("wineserver"), {QStringLiteral("-p")}) == 0 && !userFolder().isEmpty();
    }
    ~WinePrefix() { run(QStringLiteral("wineserver"), {QStringLiteral("-k")}); }

    bool isValid() const { return m_valid; }
    QProcessEnvironment environment() const { return m_env; }
    QString log() const { return m_log; }

    // Where a "C:\..." path of the prefix lies on this machine.
    QString hostPath(const QString &windowsPath) const
    {
        QString relative = windowsPath.mid(2);
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return m_prefix + QStringLiteral("/drive_c") + relative;
    }
    // The Windows user's profile folder, as a host path ("drive_c/users/NAME").
    QString userFolder() const
    {
        const QStringList users = QDir(m_prefix + QStringLiteral("/drive_c/users"))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                          .filter(QRegularExpression(QStringLiteral("^(?!Public$)")));
        return users.size() == 1 ? m_prefix + QStringLiteral("/drive_c/users/") + users.first() : QString();
    }

    // Runs a Linux-side Wine tool (wine, wineserver) to its end; its status.
    int run(const QString &tool, const QStringList &arguments, QByteArray *output = nullptr, int msecs = 60000) const
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.setStandardErrorFile(m_log, QIODevice::Append);
        process.start(tool, arguments);
        if (!process.waitForFinished(msecs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Starts a Windows program with "wine"; extra variables join the prefix's.
    // Starts a program in the working folder given as a "C:\..." path, or
    // in this process's own.
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments,
                                    const QProcessEnvironment &extra = QProcessEnvironment(),
                                    const QString &workingFolder = QString()) const
    {
        auto process = std::make_unique<QProcess>();
        if (!workingFolder.isEmpty())
            process->setWorkingDirectory(hostPath(workingFolder));
        QProcessEnvironment env = m_env;
        env.insert(extra);
        process->setProcessEnvironment(env);
        process->setStandardErrorFile(m_log, QIODevice::Append);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral("wine"), QStringList{program} + arguments);
        return process;
    }

    // Imports registry text (the body of a .reg file) into one view:
    // "32" or "64".
    bool importRegistry(const QString &text, const QString &view) const
    {
        const QString file = m_prefix + QStringLiteral("/drive_c/import.reg");
        if (!writeUtf16(file, QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") + text))
            return false;
        const bool ok = run(QStringLiteral("wine"),
                            {QStringLiteral("reg"), QStringLiteral("import"), QStringLiteral("C:\\import.reg"),
                             QStringLiteral("/reg:") + view})
                == 0;
        QFile::remove(file);
        return ok;
    }

    // The string values of a key in one view, read back through "reg export";
    // empty when the key is not there.
    QMap<QString, QString> registryValues(const QString &key, const QString &view) const
    {
        const QString file = m_prefix + QStringLiteral("/drive_c/export.reg");
        QFile::remove(file);
        QMap<QString, QString> values;
        if (run(QStringLiteral("wine"),
                {QStringLiteral("reg"), QStringLiteral("export"), key, QStringLiteral("C:\\export.reg"),
                 QStringLiteral("/reg:") + view, QStringLiteral("/y")})
            != 0)
            return values;
        QFile exported(file);
        if (!exported.open(QIODevice::ReadOnly))
            return values;
        const QString text =
                QTextCodec::codecForName("UTF-16")->toUnicode(exported.readAll()).remove(QLatin1Char('\r'));
        // Only the key's own values: its subkeys' sections follow its own.
        const QStringList sections = text.split(QStringLiteral("\n\n"));
        for (const QString &section : sections) {
            if (!section.startsWith(QLatin1Char('[') + key + QLatin1Char(']'), Qt::CaseInsensitive))
                continue;
            static const QRegularExpression value(
                    QStringLiteral("^\"((?:[^\"\\\\]|\\\\.)*)\"=\"((?:[^\"\\\\]|\\\\.)*)\"$"),
                    QRegularExpression::MultilineOption);
            auto it = value.globalMatch(section);
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                values.insert(unescape(match.captured(1)), unescape(match.captured(2)));
            }
        }
        return values;
    }

private:
    // The environment the project's Wine scripts give every run
    // (tools/windows/wine-env.sh), with home as the home folder.
    static QProcessEnvironment wineEnvironment(const QString &tools, const QString &home)
    {
        QProcess bash;
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"), QStringLiteral("source \"$0\" && wine_env \"$1\" && env -0"),
                    tools + QStringLiteral("/wine-env.sh"), home});
        bash.waitForFinished(10000);
        QProcessEnvironment env;
        for (const QByteArray &entry : bash.readAllStandardOutput().split('\0')) {
            const int equals = entry.indexOf('=');
            if (equals > 0)
                env.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
        }
        return env;
    }
    static QString unescape(const QString &text)
    {
        QString out;
        for (int i = 0; i < text.size(); ++i)
            out += text.at(text.at(i) == QLatin1Char('\\') && i + 1 < text.size() ? ++i : i);
        return out;
    }
    static bool writeUtf16(const QString &path, const QString &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray bytes("\xff\xfe", 2);
        bytes += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        return file.write(bytes) == bytes.size();
    }

    QString m_prefix;
    QString m_log;
    QProcessEnvironment m_env;
    bool m_valid = false;
};

#endif // WINEPREFIX_H
