// Implementation notes: shortcuts are symbolic links here. A link has no mode
// of its own: chmod on it changes its target, which may lie anywhere, so links
// are left as they are (removing a link needs no permission on it).
// A manifest carries no modes, so a downloaded program would lose its
// executable bits; it takes them from the version it replaces.

#include "files.h"

#include <QFile>
#include <QFileInfo>

namespace Platform {

void makeRemovable(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        return;
    QFile::setPermissions(path, QFileDevice::WriteOwner);
}

void keepPermissions(const QString &previous, const QString &replacement)
{
    const QFileInfo info(previous);
    if (info.isFile())
        QFile::setPermissions(replacement, info.permissions());
}

} // namespace Platform
