// Implementation notes: icacls grants the well-known group "Everyone" full
// control, recursively (/t). It is given the folder in the system's own
// form: the callers' paths may hold "/".

#include "permissions.h"

#include <QDir>
#include <QProcess>

namespace Platform {

void grantEveryoneFullAccess(const QString &folder)
{
    QProcess icacls;
    icacls.start(QStringLiteral("icacls"),
                 {QDir::toNativeSeparators(folder), QStringLiteral("/grant"), QStringLiteral("EveryOne:F"),
                  QStringLiteral("/t")});
    icacls.waitForFinished(30000);
}

} // namespace Platform
