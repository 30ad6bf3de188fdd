// Implementation notes: a read-only file cannot be deleted here, so its
// read-only attribute is cleared first. A ".lnk" shortcut is a file of its
// own with its own attribute, so it is treated like every other file.

#include "files.h"

#include <QFile>

namespace Platform {

void makeRemovable(const QFileInfo &entry)
{
    // Clears the read-only attribute, which keeps a file from being deleted.
    QFile::setPermissions(entry.absoluteFilePath(), QFileDevice::WriteOwner);
}

void keepPermissions(const QString &, const QString &)
{
    // Windows runs any program and inherits access rules from the folder.
}

} // namespace Platform
