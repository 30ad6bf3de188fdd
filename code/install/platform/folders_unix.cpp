// Implementation notes: the folders of the filesystem hierarchy that hold
// other programs' files or everyone's homes.

#include "folders_p.h"

#include <QStringList>

namespace Platform {

QStringList systemFolders()
{
    QStringList folders;
    for (const char *folder : {"/bin",   "/boot", "/dev", "/etc",       "/home",      "/lib", "/lib32",  "/lib64",
                               "/media", "/mnt",  "/opt", "/proc",      "/root",      "/run", "/sbin",   "/srv",
                               "/sys",   "/tmp",  "/usr", "/usr/local", "/usr/share", "/var", "/var/lib"})
        folders << QString::fromLatin1(folder);
    return folders;
}

} // namespace Platform
