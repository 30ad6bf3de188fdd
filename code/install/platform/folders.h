#ifndef LOOMI_PLATFORM_FOLDERS_H
#define LOOMI_PLATFORM_FOLDERS_H

#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace Platform {

// Whether a folder is one that no removal or permission change of ours may
// ever take: a drive or filesystem root, the user's home, a standard user
// folder, a folder of the system itself, or a folder that holds any of them.
bool isProtectedFolder(const QString &path);

// The same rule for many folders in a row: the protected folders are found
// and resolved once, when it is made, not for every folder asked about.
class ProtectedFolders
{
public:
    ProtectedFolders();
    bool contains(const QString &path) const;
    // The same for a clean absolute path reached without following any
    // link, which so names the folder itself: the names alone are compared,
    // with no look at the disk.
    bool containsName(const QString &cleanPath) const;

private:
    QStringList m_clean;     // each protected folder, absolute and clean
    QStringList m_canonical; // and with its links resolved, where it exists
};

// Whether an entry is a link or a junction, which Qt does not count as a
// link but which leads elsewhere just the same: no walk of ours follows one.
bool isLinkOrJunction(const QFileInfo &entry);
// Whether name can stand as one folder or file name inside another folder:
// not empty, not "." or "..", and without a separator or drive colon, so
// that it names nothing outside that folder.
bool isPlainName(const QString &name);

// Whether folder is one of our installations on strong evidence: a real
// folder, not a link, that holds the client's program exe and our
// uninstaller. A name alone is no evidence: people and cameras name folders
// of photos "2019.12.25", as the updater names its versions.
bool isProductInstallation(const QString &folder, const QString &exe);

// What of an installation's surroundings is ours, for the uninstall to
// remove and the updater to open: the other installations of ours beside
// installDir, and the folder that holds them when nothing else is in it
// (Explorer's own "desktop.ini" and "Thumbs.db" do not count, a protected
// folder never qualifies). Where the installation was put straight into a
// folder of the user's, base is empty and only installDir is ours.
struct ProductFolders
{
    QStringList siblings; // absolute paths
    QString base;
};
ProductFolders productFolders(const QString &installDir, const QString &exe);

} // namespace Platform

#endif // LOOMI_PLATFORM_FOLDERS_H
