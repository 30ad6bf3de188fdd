#ifndef LOOMI_PLATFORM_CLEANUP_H
#define LOOMI_PLATFORM_CLEANUP_H

#include <QByteArray>
#include <QString>

namespace Platform {

// The environment variable that holds the folder for the batch.
const char cleanupFolderVariable[] = "LOOMI_CLEANUP_FOLDER";

// How many times the clean-up tries to remove the folder, about a second apart.
const int cleanupAttempts = 60;

// The Windows clean-up batch: a change to the batch's own folder, out of
// the one it removes, a short pause, the quiet removal of folder
// with all its contents, tried again until it is gone (or cleanupAttempts
// have failed), then the batch deletes itself. Lines end in CR LF but the
// last; the text is ASCII. A "%" in the folder is doubled so that the
// command interpreter keeps it; a folder with letters beyond ASCII is named
// as the environment variable cleanupFolderVariable, which startCleanup()
// sets to it.
QByteArray cleanupBatch(const QString &folder);

// Leaves a script behind that, once this program has ended, removes folder
// with everything in it and then itself. The script is always created anew,
// exclusively, and started in a folder outside the one it removes. Returns
// whether it was started.
bool startCleanup(const QString &folder);

} // namespace Platform

#endif // LOOMI_PLATFORM_CLEANUP_H
