#ifndef LOOMI_PLATFORM_FOLDERS_H
#define LOOMI_PLATFORM_FOLDERS_H

#include <QString>
#include <QStringList>

namespace Platform {

// Whether a folder is one that no removal or permission change of ours may
// ever take: a drive or filesystem root, the user's home, a standard user
// folder, a folder of the system itself, or a folder that holds any of them.
bool isProtectedFolder(const QString &path);

// The system's own folders that isProtectedFolder() adds to the user's
// standard ones; one definition per system.
QStringList systemFolders();

// Whether name is one the updater gives a version folder: digits and dots,
// such as "2.1.0.27464".
bool isVersionFolderName(const QString &name);

// Whether name can stand as one folder or file name inside another folder:
// not empty, not "." or "..", and without a separator or drive colon, so
// that it names nothing outside that folder.
bool isPlainName(const QString &name);

// The product's base folder of an installation: the parent of installDir
// when everything in that parent is a version folder (a real folder, not a
// link, named as the updater names them) and the parent is not protected.
// Empty otherwise: the installation was put straight into a folder that is
// not the product's, and only the installation folder itself is ours.
QString productBaseFolder(const QString &installDir);

} // namespace Platform

#endif // LOOMI_PLATFORM_FOLDERS_H
