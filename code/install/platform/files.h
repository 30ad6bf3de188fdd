#ifndef LOOMI_PLATFORM_FILES_H
#define LOOMI_PLATFORM_FILES_H

#include <QFileInfo>
#include <QString>

namespace Platform {

// Makes an entry removable where the system asks for that before a
// removal. A link's target is never touched. Takes what a listing already
// knows of the entry, so that a removal of many needs no further look.
void makeRemovable(const QFileInfo &entry);

// Gives a file that replaces another (a download of a newer version) the
// permissions that the other one had, where the system keeps such things.
void keepPermissions(const QString &previous, const QString &replacement);

} // namespace Platform

#endif // LOOMI_PLATFORM_FILES_H
