// Implementation notes: removing an entry needs write and search access to
// the folder that holds it, never any permission on the entry itself. So
// only folders are opened to their owner: a file's mode is shared by every
// hard link to it, some of which may lie outside what is being removed.
// Shortcuts are symbolic links here; chmod on a link changes its target,
// which may lie anywhere, so links are left as they are.
// A manifest carries no modes, so a downloaded program would lose its
// executable bits; it takes them from the version it replaces.

#include "files.h"

#include <QFile>
#include <QFileInfo>

namespace Platform {

void makeRemovable(const QFileInfo &entry)
{
    // A file goes with its folder's permission; a folder needs its own to be
    // listed and emptied.
    if (entry.isSymLink() || !entry.isDir())
        return;
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if ((entry.permissions() & owner) != owner)
        QFile::setPermissions(entry.absoluteFilePath(), entry.permissions() | owner);
}

void keepPermissions(const QString &previous, const QString &replacement)
{
    const QFileInfo info(previous);
    if (info.isFile())
        QFile::setPermissions(replacement, info.permissions());
}

} // namespace Platform
