// Implementation notes: icacls grants the well-known group "Everyone" full
// control, recursively (/t). It is given the folder in the system's own
// form: the callers' paths may hold "/". With /l it acts on a link or
// junction met below the folder itself, never on what it leads to.

#include "permissions.h"

#include <QDir>
#include <QProcess>

namespace Platform {

void grantEveryoneFullAccess(const HeldFolder &folder)
{
    // Held, the folder cannot be renamed or replaced: its name leads to it.
    if (!folder.isHeld())
        return;
    QProcess icacls;
    icacls.start(QStringLiteral("icacls"),
                 {QDir::toNativeSeparators(folder.workPath()), QStringLiteral("/grant"), QStringLiteral("EveryOne:F"),
                  QStringLiteral("/t"), QStringLiteral("/l")});
    icacls.waitForFinished(30000);
}

} // namespace Platform
