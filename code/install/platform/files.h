#ifndef LOOMI_PLATFORM_FILES_H
#define LOOMI_PLATFORM_FILES_H

#include <QString>

namespace Platform {

// Makes the entry at path removable where the system asks for that before a
// removal. A link's target is never touched.
void makeRemovable(const QString &path);

// Gives a file that replaces another (a download of a newer version) the
// permissions that the other one had, where the system keeps such things.
void keepPermissions(const QString &previous, const QString &replacement);

} // namespace Platform

#endif // LOOMI_PLATFORM_FILES_H
