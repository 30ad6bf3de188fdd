#ifndef REGISTRYFIXTURE_H
#define REGISTRYFIXTURE_H

#include "platform/registry.h"
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QString>

#include <memory>

// Points the registry store of this process (and of the children it starts)
// at a folder of the test's own, and writes what an installation registers.
namespace RegistryFixture {

inline void useStore(const QString &folder)
{
    qputenv("LOOMI_REGISTRY", folder.toUtf8());
}

// Takes away what registerInstallation() wrote: the stand-in's store is a
// folder of the test's own, but the Windows registry outlives a test.
inline void removeInstallation()
{
    std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")));
    uninstall->remove(QStringLiteral("KestravaLoomi"));
    std::unique_ptr<QSettings> vendor(
            Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist")));
    vendor->remove(QStringLiteral("KestravaLoomi"));
}

inline bool registerInstallation(const QString &installDir, const QString &info = QString())
{
    std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")));
    uninstall->setValue(QStringLiteral("KestravaLoomi/installDir"), installDir);
    uninstall->sync();
    if (uninstall->status() != QSettings::NoError)
        return false;
    if (info.isNull())
        return true;
    std::unique_ptr<QSettings> client(Platform::openRegistryKey(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings")));
    client->setValue(QStringLiteral("info"), info);
    client->sync();
    return client->status() == QSettings::NoError;
}

// Makes sandbox (below a test's temporary folder) hold an installation of
// version with files under apps/KestravaLoomi/, registered in a store of the
// sandbox's own, with the folders the programs use; the sandbox, or nothing
// when that failed.
inline QString installedSandbox(const QString &sandbox, const QString &version, const QMap<QString, QByteArray> &files,
                                const QString &info = QStringLiteral(R"({"exe":"client.exe"})"))
{
    const QString current = sandbox + QStringLiteral("/apps/KestravaLoomi/") + version;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(current + QLatin1Char('/') + it.key(), it.value()))
            return QString();
    }
    for (const char *folder : {"/home", "/tmp", "/registry"})
        QDir().mkpath(sandbox + QLatin1String(folder));
    useStore(sandbox + QStringLiteral("/registry"));
    if (!registerInstallation(current, info))
        return QString();
    std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(
            QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")));
    uninstall->setValue(QStringLiteral("KestravaLoomi/DisplayVersion"), version);
    uninstall->sync();
    return sandbox;
}

} // namespace RegistryFixture

#endif // REGISTRYFIXTURE_H
