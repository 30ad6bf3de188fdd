#include "installationfinishing.h"

#include "earlierinstallations.h"
#include "registrywrites.h"
#include "exeicon.h"
#include "installationkeys.h"
#include "treedeletion.h"
#include "platform/folders.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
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

InstallationFinishing::InstallationFinishing(const UpdateInputs &inputs, const Client &client, const QString &newDir,
                                             Platform::HeldFolder *newFolder)
    : m_inputs(inputs), m_client(client), m_newDir(newDir), m_newFolder(newFolder)
{
}

QString InstallationFinishing::clientPath() const
{
    return m_newDir + QDir::separator() + m_client.exe;
}

QString InstallationFinishing::uninstallerPath() const
{
    return m_newDir + QDir::separator() + QStringLiteral("uninstall.exe");
}

bool InstallationFinishing::run()
{
    // The run's held folder must still be what the name leads to; a folder
    // of that name that no run of this program holds is taken only when it
    // is the updater's own (HeldFolder::adopt).
    const QString folder = Platform::localFileName(m_newDir);
    if (!m_newFolder->isStillAt(folder) && !m_newFolder->adopt(folder)) {
        qDebug() << "registration failed: the new installation is no longer at" << m_newDir;
        return false;
    }
    if (!m_client.third.isEmpty())
        brandClient();
    if (!registerInstallation())
        return false;
    if (Platform::isPlainName(m_client.name))
        renewShortcuts();
    openToEveryone();
    EarlierInstallations::remove(m_newDir, m_inputs.installPath, m_inputs.installedVersion, m_client.exe,
                                 m_inputs.programFolder);
    qDebug() << "installation finished:" << m_newDir;
    return true;
}

// Gives a partner edition's client its edition's icon, kept beside it as
// "ZQ.ico" for the next update's window. An icon already there stays.
void InstallationFinishing::brandClient()
{
    const QString code = QString(m_client.third).remove(QStringLiteral("Render"));
    const QString folder = m_newFolder->workPath();
    const QString icon = folder + QDir::separator() + QStringLiteral("ZQ.ico");
    QFile edition(QStringLiteral(":/ZQ-%1.ico").arg(code));
    if (!edition.copy(icon) && !QFileInfo::exists(icon))
        qDebug().noquote() << "edition icon not written:" << edition.fileName() << "-" << edition.errorString();
    if (!writeExeIcon(icon, folder + QDir::separator() + m_client.exe))
        qDebug().noquote() << "edition icon not given to the client:" << m_client.exe;
}

// All or nothing (RegistryWrites): a registration half done would name the
// new folder in the Uninstall entry while the shortcuts and the user's
// setting still lead to the old one, and every retry would meet the same.
bool InstallationFinishing::registerInstallation()
{
    RegistryWrites writes;
    const QString &exe = m_client.exe;
    {
        const std::unique_ptr<QSettings> run(Platform::openRegistryKey(InstallationKeys::runKey()));
        if (run->contains(exe))
            writes.set(InstallationKeys::runKey(), exe, clientPath() + QStringLiteral(" RegAutoRun"));
    }
    const QString entry = InstallationKeys::uninstallEntry() + QLatin1Char('/');
    const QString uninstallKey = InstallationKeys::uninstallKey();
    writes.set(uninstallKey, entry + QStringLiteral("UninstallString"), uninstallerPath());
    writes.set(uninstallKey, entry + QStringLiteral("installDir"), m_newDir);
    writes.set(uninstallKey, entry + QStringLiteral("DisplayVersion"), m_inputs.version);
    writes.set(uninstallKey, entry + QStringLiteral("DisplayIcon"), clientPath());
    writes.set(InstallationKeys::clientKey(), QStringLiteral("InstallDir"), m_newDir);
    return writes.commit();
}

// The Start-menu folder is renewed only where the installer made one.
void InstallationFinishing::renewShortcuts()
{
    const QString &name = m_client.name;
    const bool chinese = m_client.chinese;
    const QString startMenu = InstallationKeys::programsFolder() + QLatin1Char('/') + name;
    const QFileInfo startMenuInfo(startMenu);
    if (startMenuInfo.exists() || startMenuInfo.isSymLink()) {
        deleteTree(startMenu);
        if (!QDir().mkpath(startMenu)) {
            qDebug().noquote() << "shortcut not made:" << QDir::toNativeSeparators(startMenu)
                               << "- the folder cannot be made";
            m_shortcutsRenewed = false;
        }
        makeShortcut(clientPath(),
                     startMenu + QLatin1Char('/')
                             + shortcutName(chinese ? QStringLiteral("启动") : QStringLiteral("start "), name));
        makeShortcut(uninstallerPath(),
                     startMenu + QLatin1Char('/')
                             + shortcutName(chinese ? QStringLiteral("卸载") : QStringLiteral("uninstall "), name));
    }

    const QString desktopShortcut =
            InstallationKeys::desktopFolder() + QLatin1Char('/') + shortcutName(QString(), name);
    deleteTree(desktopShortcut);
    makeShortcut(clientPath(), desktopShortcut);
}

bool InstallationFinishing::makeShortcut(const QString &target, const QString &shortcut)
{
    QFile file(target);
    if (file.link(shortcut))
        return true;
    qDebug().noquote() << "shortcut not made:" << QDir::toNativeSeparators(shortcut) << "-" << file.errorString();
    m_shortcutsRenewed = false;
    return false;
}

// Every user's client may change its own installation: the new version's
// folder. The folder that holds the versions stays the administrators':
// were it open to everyone, any user could plant or swap what the next
// elevated run writes there.
void InstallationFinishing::openToEveryone()
{
    Platform::grantEveryoneFullAccess(*m_newFolder);
}
