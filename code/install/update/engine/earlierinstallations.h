#ifndef EARLIERINSTALLATIONS_H
#define EARLIERINSTALLATIONS_H

#include <QString>

// What earlier updates left beside a newly registered installation, and
// what of it goes, so that each update does not cost the client's size
// again on disk for good:
// - the installations of ours older than the one just replaced, which
//   stays for a way back: a real folder holding the client's program and
//   our uninstaller, named after its version as the updater names its
//   folders ("2.0.4", "2.0.4.sszzz"), and from which no process runs;
// - the folders of stopped runs of any version ("VERSION.sszzz") that are
//   still the updater's own and private (Platform::HeldFolder::adopt).
// Nothing else is touched: a folder named otherwise, of a version not
// older, holding anything but an installation, a link or junction, a
// protected folder. Folders of versions that are themselves protected
// (the client installed straight into a folder of the user's) are not
// looked into at all. Each removal goes through held folders.
namespace EarlierInstallations {

// current is the installation just registered, replaced the one before it
// (of replacedVersion); ownFolder, the updater's own, is never touched.
void remove(const QString &current, const QString &replaced, const QString &replacedVersion, const QString &exe,
            const QString &ownFolder);

} // namespace EarlierInstallations

#endif // EARLIERINSTALLATIONS_H
