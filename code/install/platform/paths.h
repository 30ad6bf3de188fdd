#ifndef LOOMI_PLATFORM_PATHS_H
#define LOOMI_PLATFORM_PATHS_H

#include <QString>

namespace Platform {

// The file name the system uses for a path built from installation paths and
// manifest entries, which may separate their parts with backslashes.
QString localFileName(const QString &path);

} // namespace Platform

#endif // LOOMI_PLATFORM_PATHS_H
