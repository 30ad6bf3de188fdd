#ifndef TREEDELETION_H
#define TREEDELETION_H

#include <QString>

// Removes a file, a link or a whole tree, logging each step. Hidden files are
// not listed and so stay, together with the folders that hold them; the
// parents that the removal leaves empty go too, short of a standard folder.
// A link or junction goes as a link; what it leads to stays.
//
// The tree is walked through held folders (Platform::FolderHandle): each
// folder opened relative to the one above it without following a link,
// listed and emptied through that hold, so that another user who renames
// or swaps entries for links while the walk goes on cannot steer it outside
// the tree. A folder swapped away between its listing and its removal stays.
void deleteTree(const QString &path);

namespace Platform {
class FolderHandle;
}
// The same, for an entry of a folder the caller holds: parent is that
// folder, path names the entry for the log and the rules. Removing several
// entries of one folder through one hold, nobody can swap that folder for a
// link between them (nor, on Windows, rename it while it is held).
void deleteTree(const Platform::FolderHandle &parent, const QString &path);

// Removes everything inside a folder, hidden entries included, and nothing
// outside it, the same way and without a word in the log; whether all of it
// went. The folder itself stays.
bool emptyFolder(const QString &folder);

#endif // TREEDELETION_H
