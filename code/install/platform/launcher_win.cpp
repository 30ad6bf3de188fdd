// Implementation notes: the shell starts the program, so it runs as the
// user who is logged on, not with this program's administrator rights. It
// is named by its full path in the Windows folder.

#include "launcher.h"
#include "security_win_p.h"

#include <QProcess>

namespace Platform {

void openProgram(const QString &path)
{
    QProcess::startDetached(Security::systemProgram(QStringLiteral("explorer.exe"), true), {path});
}

} // namespace Platform
