#ifndef INSTALLATIONFINISHING_H
#define INSTALLATIONFINISHING_H

#include <QString>

// Turns the new folder of a successful run into the registered
// installation: brands a partner edition's client, registers the folder (the
// Run value, the Uninstall entry, the user's setting), renews the shortcuts
// and opens the folder to every user; then clears what earlier updates
// left beside it (EarlierInstallations). The window calls it and shows the
// outcome.
class InstallationFinishing
{
public:
    struct Installation
    {
        QString newDir;  // the new installation, native separators, no trailing one
        QString exe;     // the client's file name
        QString name;    // the display name, in the interface's language
        QString third;   // the partner edition, empty for the standard one
        QString version; // the version installed
        bool chinese = true;
        QString replaced;        // the installation registered before, native separators
        QString replacedVersion; // its version, empty when unknown
    };

    explicit InstallationFinishing(const Installation &installation);

    // The registration comes first and is checked: when it fails, nothing
    // else is done and false is returned, so that a retry into the same new
    // folder can register it. Past it, every step runs whatever became of the
    // ones before it.
    bool run();

private:
    QString clientPath() const;
    QString uninstallerPath() const;
    void brandClient();
    bool registerInstallation();
    void renewShortcuts();
    void openToEveryone();

    Installation m_installation;
};

#endif // INSTALLATIONFINISHING_H
