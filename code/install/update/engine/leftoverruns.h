#ifndef LEFTOVERRUNS_H
#define LEFTOVERRUNS_H

#include <QSet>
#include <QString>
#include <QStringList>

namespace Platform {
class HeldFolder;
}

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
// release's files relative to the installation, with "/" between folders;
// spared are folders never taken for a leftover (the registered
// installation, the updater's own). Returns the folder continued in, or an
// empty string.
QString adopt(const QString &newInstallation, const QString &version, const QSet<QString> &releaseFiles,
              const QStringList &spared);

// Removes a stopped run's folder at path, held and found the updater's own
// as held: emptied through the hold, then let go and removed by its name
// only while that still leads to it. Logged.
void remove(const QString &path, Platform::HeldFolder &held);

// Whether two paths name one folder, however either is spelled: as written,
// and with links, junctions and short names resolved where it exists.
bool sameFolder(const QString &a, const QString &b);

} // namespace LeftoverRuns

#endif // LEFTOVERRUNS_H
