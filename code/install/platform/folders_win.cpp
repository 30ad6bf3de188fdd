// Implementation notes: the program folders, the Windows folder and the
// profile folders come from the environment that Windows sets for every process.

#include "folders_p.h"

#include <QStringList>
#include <QtGlobal>

namespace Platform {

QStringList systemFolders()
{
    QStringList folders;
    for (const char *variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot", "windir",
                                 "ProgramData", "ALLUSERSPROFILE", "PUBLIC", "APPDATA", "LOCALAPPDATA"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            folders << value;
    }
    // Everyone's profiles lie in the Users folder of the system drive.
    const QString drive = qEnvironmentVariable("SystemDrive");
    if (!drive.isEmpty())
        folders << drive + QStringLiteral("/Users");
    return folders;
}

} // namespace Platform
