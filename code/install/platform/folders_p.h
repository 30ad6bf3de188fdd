#ifndef LOOMI_PLATFORM_FOLDERS_P_H
#define LOOMI_PLATFORM_FOLDERS_P_H

// Shared by folders.cpp and the per-system halves (and their tests) only.

#include <QStringList>

namespace Platform {

// The system's own folders that isProtectedFolder() adds to the user's
// standard ones; one definition per system.
QStringList systemFolders();

} // namespace Platform

#endif // LOOMI_PLATFORM_FOLDERS_P_H
