#ifndef LOOMI_PLATFORM_FILES_H
#define LOOMI_PLATFORM_FILES_H

#include <QFile>
#include <QFileInfo>
#include <QString>

namespace Platform {

// Gives a file that replaces another (a copy, or a download of a newer
// version) the permissions that the other one had, where the system keeps
// such things, and on Windows its hidden and system marks, which the client
// may rely on.
void keepPermissions(const QString &previous, const QString &replacement);

// Opens path, a file of the tree below root, for reading, but only when it
// is a regular file reached from root without a link or junction on the
// way (root and the file itself included): what a link, device or pipe would give
// is never read. The way is checked as the file is opened, so a link put
// in its place meanwhile does not count. False, with file closed, otherwise.
bool openPlainFile(QFile *file, const QString &root, const QString &path);

} // namespace Platform

#endif // LOOMI_PLATFORM_FILES_H
