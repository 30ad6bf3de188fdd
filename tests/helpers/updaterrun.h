#ifndef UPDATERRUN_H
#define UPDATERRUN_H

#include "sandbox.h"

#include <QProcess>
#include <QSettings>
#include <QTest>

#include <memory>

// The real updater (LOOMI_UPDATER_PATH) on a sandbox's installation, without
// a display: for tests of what serves it rather than of its window.
namespace UpdaterRun {

// Starts the updater to version against server, with the sandbox for home
// and registry, on the offscreen platform.
inline std::unique_ptr<QProcess> start(const QString &sandbox, const QString &server, const QString &version)
{
    auto updater = std::make_unique<QProcess>();
    QProcessEnvironment env = sandboxEnvironment(sandbox);
    env.insert(QStringLiteral("LOOMI_UPDATE_SERVER"), server);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    updater->setProcessEnvironment(env);
    updater->start(QStringLiteral(LOOMI_UPDATER_PATH), {version});
    return updater;
}

// Runs the updater until it has registered version (every hash check
// passed) and finished the installation, then ends it; its log goes to log.
inline bool untilRegistered(const QString &sandbox, const QString &server, const QString &version,
                            QByteArray *log = nullptr)
{
    const auto updater = start(sandbox, server, version);
    QByteArray output;
    const bool registered = QTest::qWaitFor(
            [&] {
                output += updater->readAllStandardError();
                return output.contains("installation finished:")
                        && readFile(sandbox + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini"))
                                   .contains("DisplayVersion=" + version.toUtf8());
            },
            30000);
    updater->kill();
    updater->waitForFinished();
    if (log)
        *log = output + updater->readAllStandardError();
    return registered;
}

// Runs the updater until its log holds needle, then ends it; its log goes
// to log.
inline bool untilLogged(const QString &sandbox, const QString &server, const QString &version, const QByteArray &needle,
                        QByteArray *log)
{
    const auto updater = start(sandbox, server, version);
    const bool logged = QTest::qWaitFor(
            [&] {
                *log += updater->readAllStandardError();
                return log->contains(needle);
            },
            30000);
    updater->kill();
    updater->waitForFinished();
    *log += updater->readAllStandardError();
    return logged;
}

// Runs the updater until its window shows a failure, then ends it.
inline bool untilFailureShown(const QString &sandbox, const QString &server, const QString &version, QByteArray *log)
{
    return untilLogged(sandbox, server, version, "failure shown:", log);
}

// The installation the sandbox's registry names.
inline QString registeredInstallation(const QString &sandbox)
{
    QSettings machine(sandbox + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini"), QSettings::IniFormat);
    return machine.value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/KestravaLoomi/installDir"))
            .toString();
}

} // namespace UpdaterRun

#endif // UPDATERRUN_H
