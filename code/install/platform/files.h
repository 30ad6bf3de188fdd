#ifndef LOOMI_PLATFORM_FILES_H
#define LOOMI_PLATFORM_FILES_H

#include <QString>

namespace Platform {

// Clears the read-only state of the file at path so that it can be removed,
// leaving only the owner's write permission. A link's target is never touched.
void makeRemovable(const QString &path);

} // namespace Platform

#endif // LOOMI_PLATFORM_FILES_H
