// Implementation notes: icacls grants the well-known group "Everyone" full
// control, recursively (/t). It is given the folder in the system's own
// form: the callers' paths may hold "/". With /l it acts on a link or
// junction met below the folder itself, never on what it leads to.

#include "permissions.h"

#include "folders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace Platform {

void grantEveryoneFullAccess(const QString &folder)
{
    if (isLinkOrJunction(QFileInfo(folder)))
        return;
    QProcess icacls;
    icacls.start(QStringLiteral("icacls"),
                 {QDir::toNativeSeparators(folder), QStringLiteral("/grant"), QStringLiteral("EveryOne:F"),
                  QStringLiteral("/t"), QStringLiteral("/l")});
    icacls.waitForFinished(30000);
}

void grantEveryoneFullAccess(const HeldFolder &folder)
{
    // Held, the folder cannot be renamed or replaced: its name leads to it.
    if (folder.isHeld())
        grantEveryoneFullAccess(folder.workPath());
}

} // namespace Platform
