// Implementation notes: icacls grants the well-known group "Everyone" full
// control, recursively (/t).

#include "permissions.h"

#include <QProcess>

namespace Platform {

void grantEveryoneFullAccess(const QString &folder)
{
    QProcess icacls;
    icacls.start(QStringLiteral("icacls"), {folder, QStringLiteral("/grant"), QStringLiteral("EveryOne:F"),
                                            QStringLiteral("/t")});
    icacls.waitForFinished(30000);
}

} // namespace Platform
