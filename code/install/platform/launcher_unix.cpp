// Implementation notes: there is no shell to hand the program to, so it is
// started itself, detached, without arguments.

#include "launcher.h"

#include <QProcess>

namespace Platform {

void openProgram(const QString &path)
{
    QProcess::startDetached(path, {});
}

} // namespace Platform
