#ifndef REGISTRYFIXTURE_H
#define REGISTRYFIXTURE_H

#include "platform/registry.h"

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

} // namespace RegistryFixture

#endif // REGISTRYFIXTURE_H
