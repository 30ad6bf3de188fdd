#ifndef LEFTOVERRUNS_H
#define LEFTOVERRUNS_H

#include <QSet>
#include <QString>

// The folders that earlier runs for the same version left beside the new
// installation when they were killed (a power cut, a kill, a reboot). The
// next run continues in one of them, so that every file already in place
// and right is kept instead of downloaded again, and removes the others.
// Only a folder named as the updater names a new installation
// ("VERSION.sszzz"), that is not the registered installation and that holds
// nothing but files of this release is touched, and only when it and all
// it holds are the updater's own (Platform::isOwnPrivateEntry): anything
// else stays. No link or junction is ever followed: a folder holding one
// is not ours.
namespace LeftoverRuns {

// Moves the leftover holding the most files to newInstallation, when that
// does not exist yet, and removes the other leftovers. releaseFiles are the
// release's files relative to the installation, with "/" between folders.
// Returns the folder continued in, or an empty string.
QString adopt(const QString &newInstallation, const QString &registered, const QString &version,
              const QSet<QString> &releaseFiles);

} // namespace LeftoverRuns

#endif // LEFTOVERRUNS_H
