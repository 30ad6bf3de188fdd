// Implementation notes: the folders of the filesystem hierarchy that hold
// other programs' files or everyone's homes.

#include "folders.h"

#include <QStringList>

namespace Platform {

QStringList systemFolders()
{
    return {QStringLiteral("/bin"),  QStringLiteral("/boot"),      QStringLiteral("/etc"),
            QStringLiteral("/home"), QStringLiteral("/lib"),       QStringLiteral("/opt"),
            QStringLiteral("/root"), QStringLiteral("/srv"),       QStringLiteral("/tmp"),
            QStringLiteral("/usr"),  QStringLiteral("/usr/local"), QStringLiteral("/var")};
}

} // namespace Platform
