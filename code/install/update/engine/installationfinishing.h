#ifndef INSTALLATIONFINISHING_H
#define INSTALLATIONFINISHING_H

#include "updateinputs.h"

#include <QString>

namespace Platform {
class HeldFolder;
}

// Turns the new folder of a successful run into the registered
// installation: brands a partner edition's client, registers the folder (the
// Run value, the Uninstall entry, the user's setting), renews the shortcuts
// and opens the folder to every user; then clears what earlier updates
// left beside it (EarlierInstallations). The window calls it and shows the
// outcome.
class InstallationFinishing
{
public:
    // The client as the window knows it from the configuration.
    struct Client
    {
        QString exe;   // the client's file name
        QString name;  // the display name, in the interface's language
        QString third; // the partner edition, empty for the standard one
        bool chinese = true;
    };

    // newDir is where the run built the new installation (native
    // separators, no trailing one), held in newFolder; the inputs name the
    // version and the installation it replaces.
    InstallationFinishing(const UpdateInputs &inputs, const Client &client, const QString &newDir,
                          Platform::HeldFolder *newFolder);

    // The registration comes first and is checked: when it fails, nothing
    // else is done and false is returned, so that a retry into the same new
    // folder can register it. Past it, every step runs whatever became of the
    // ones before it.
    bool run();
    // Past a registration: whether every shortcut was renewed (each failure is logged).
    bool shortcutsRenewed() const { return m_shortcutsRenewed; }

private:
    QString clientPath() const;
    QString uninstallerPath() const;
    void brandClient();
    bool registerInstallation();
    void renewShortcuts();
    bool makeShortcut(const QString &target, const QString &shortcut);
    void openToEveryone();

    UpdateInputs m_inputs;
    Client m_client;
    QString m_newDir;
    Platform::HeldFolder *m_newFolder;
    bool m_shortcutsRenewed = true;
};

#endif // INSTALLATIONFINISHING_H
