#ifndef INSTALLATIONKEYS_H
#define INSTALLATIONKEYS_H

#include <QStandardPaths>
#include <QString>

// Where an installation is registered and where its shortcuts go: read by
// both programs at start-up, written by the updater's finishing, removed by
// the uninstaller.
namespace InstallationKeys {

inline QString runKey()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}
inline QString uninstallKey()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}
inline QString clientKey()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist\\KestravaLoomi\\Settings");
}
inline QString vendorKey()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\Velquist");
}
// The Uninstall entry's own subkey.
inline QString uninstallEntry()
{
    return QStringLiteral("KestravaLoomi");
}

// The user's Start-menu programs folder and desktop.
inline QString programsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}
inline QString desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

} // namespace InstallationKeys

#endif // INSTALLATIONKEYS_H
