#include "installationfinishing.h"

#include "exeicon.h"
#include "installationkeys.h"
#include "treedeletion.h"
#include "platform/folders.h"
#include "platform/permissions.h"
#include "platform/registry.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

QString shortcutName(const QString &word, const QString &name)
{
    return QStringLiteral("%1.lnk").arg(QStringLiteral("%1%2").arg(word, name));
}

} // namespace

InstallationFinishing::InstallationFinishing(const Installation &installation) : m_installation(installation) { }

QString InstallationFinishing::clientPath() const
{
    return m_installation.newDir + QDir::separator() + m_installation.exe;
}

QString InstallationFinishing::uninstallerPath() const
{
    return m_installation.newDir + QDir::separator() + QStringLiteral("uninstall.exe");
}

bool InstallationFinishing::run()
{
    if (!m_installation.third.isEmpty())
        brandClient();
    if (!registerInstallation())
        return false;
    if (Platform::isPlainName(m_installation.name))
        renewShortcuts();
    openToEveryone();
    return true;
}

// Gives a partner edition's client its edition's icon, kept beside it as
// "ZQ.ico" for the next update's window. An icon already there stays.
void InstallationFinishing::brandClient()
{
    const QString code = QString(m_installation.third).remove(QStringLiteral("Render"));
    const QString icon = m_installation.newDir + QDir::separator() + QStringLiteral("ZQ.ico");
    QFile::copy(QStringLiteral(":/ZQ-%1.ico").arg(code), icon);
    writeExeIcon(icon, clientPath());
}

bool InstallationFinishing::registerInstallation()
{
    const std::unique_ptr<QSettings> run(Platform::openRegistryKey(InstallationKeys::runKey()));
    const std::unique_ptr<QSettings> uninstall(Platform::openRegistryKey(InstallationKeys::uninstallKey()));
    const std::unique_ptr<QSettings> client(Platform::openRegistryKey(InstallationKeys::clientKey()));
    const QString &exe = m_installation.exe;
    if (run->contains(exe))
        run->setValue(exe, QString(clientPath() + QStringLiteral(" RegAutoRun")));

    uninstall->beginGroup(InstallationKeys::uninstallEntry());
    uninstall->setValue(QStringLiteral("UninstallString"), uninstallerPath());
    uninstall->setValue(QStringLiteral("installDir"), m_installation.newDir);
    uninstall->setValue(QStringLiteral("DisplayVersion"), m_installation.version);
    uninstall->setValue(QStringLiteral("DisplayIcon"), clientPath());
    uninstall->endGroup();

    client->setValue(QStringLiteral("InstallDir"), m_installation.newDir);

    bool ok = true;
    for (QSettings *settings : {run.get(), uninstall.get(), client.get()}) {
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            qDebug() << "registration failed:" << settings->fileName() << settings->status();
            ok = false;
        }
    }
    return ok;
}

// The Start-menu folder is renewed only where the installer made one.
void InstallationFinishing::renewShortcuts()
{
    const QString &name = m_installation.name;
    const bool chinese = m_installation.chinese;
    const QString startMenu = InstallationKeys::programsFolder() + QLatin1Char('/') + name;
    const QFileInfo startMenuInfo(startMenu);
    if (startMenuInfo.exists() || startMenuInfo.isSymLink()) {
        deleteTree(startMenu);
        QDir().mkpath(startMenu);
        QFile::link(clientPath(),
                    startMenu + QLatin1Char('/')
                            + shortcutName(chinese ? QStringLiteral("启动") : QStringLiteral("start "), name));
        QFile::link(uninstallerPath(),
                    startMenu + QLatin1Char('/')
                            + shortcutName(chinese ? QStringLiteral("卸载") : QStringLiteral("uninstall "), name));
    }

    const QString desktopShortcut =
            InstallationKeys::desktopFolder() + QLatin1Char('/') + shortcutName(QString(), name);
    deleteTree(desktopShortcut);
    QFile::link(clientPath(), desktopShortcut);
}

// Every user's client may change its own installation: the new version's
// folder. The folder that holds the versions stays the administrators':
// were it open to everyone, any user could plant or swap what the next
// elevated run writes there.
void InstallationFinishing::openToEveryone()
{
    Platform::grantEveryoneFullAccess(QDir(m_installation.newDir).absolutePath());
}
