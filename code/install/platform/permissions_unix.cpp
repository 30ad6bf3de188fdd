// Implementation notes: "everyone, full control" is read and write for all,
// and execute wherever it is meaningful (folders and programs): chmod a+rwX.
// chmod does not follow the links it meets inside the tree.

#include "permissions.h"

#include <QProcess>

namespace Platform {

void grantEveryoneFullAccess(const QString &folder)
{
    QProcess chmod;
    chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), folder});
    chmod.waitForFinished(30000);
}

} // namespace Platform
