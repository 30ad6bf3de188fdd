// Implementation notes: the program folders and the Windows folder come from
// the environment that Windows sets for every process.

#include "folders.h"

#include <QStringList>
#include <QtGlobal>

namespace Platform {

QStringList systemFolders()
{
    QStringList folders;
    for (const char *variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot", "windir",
                                 "ProgramData", "PUBLIC"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            folders << value;
    }
    return folders;
}

} // namespace Platform
