// Implementation notes: the shell starts the program, so it runs as the
// user who is logged on, not with this program's administrator rights.

#include "launcher.h"

#include <QProcess>

namespace Platform {

void openProgram(const QString &path)
{
    QProcess::startDetached(QStringLiteral("explorer"), {path});
}

} // namespace Platform
