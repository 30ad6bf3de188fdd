#ifndef LOOMI_PLATFORM_FOLDERS_H
#define LOOMI_PLATFORM_FOLDERS_H

#include <QString>
#include <QStringList>

namespace Platform {

// Whether a folder is one that no removal of ours may ever take: a drive or
// filesystem root, the user's home, a standard user folder, or a folder of
// the system itself.
bool isProtectedFolder(const QString &path);

// The system's own folders that isProtectedFolder() adds to the user's
// standard ones; one definition per system.
QStringList systemFolders();

} // namespace Platform

#endif // LOOMI_PLATFORM_FOLDERS_H
