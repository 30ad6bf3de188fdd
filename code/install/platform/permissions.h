#ifndef LOOMI_PLATFORM_PERMISSIONS_H
#define LOOMI_PLATFORM_PERMISSIONS_H

#include "heldfolder.h"

#include <QString>

namespace Platform {

// Gives every user full access to a folder and everything below it, so that
// any user's client can update its own files. A folder that is a link or
// junction is left alone, and none met below it is followed. Where a
// system tool does it, waits at most 30 seconds for it; the outcome is not
// reported.
void grantEveryoneFullAccess(const QString &folder);
// The same for a folder this program holds, through the hold: whatever
// became of its name, the folder made is the one opened.
void grantEveryoneFullAccess(const HeldFolder &folder);

} // namespace Platform

#endif // LOOMI_PLATFORM_PERMISSIONS_H
