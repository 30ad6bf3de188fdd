#ifndef LOOMI_PLATFORM_PERMISSIONS_H
#define LOOMI_PLATFORM_PERMISSIONS_H

#include "heldfolder.h"

#include <QString>

namespace Platform {

// Gives every user full access to a folder this program holds and
// everything below it, so that any user's client can update its own files.
// It goes through the hold: whatever became of the folder's name, the folder
// made is the one opened, and no link or junction met below it is followed.
// Where a system tool does it, waits at most 30 seconds for it; the outcome
// is not reported.
void grantEveryoneFullAccess(const HeldFolder &folder);

} // namespace Platform

#endif // LOOMI_PLATFORM_PERMISSIONS_H
