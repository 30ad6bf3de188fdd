// Implementation notes: "everyone, full control" is read and write for all,
// and execute wherever it is meaningful (folders and programs): chmod a+rwX.
// chmod does not follow the links it meets inside the tree, only one named
// on its command line, which is why a link is never named there.

#include "permissions.h"

#include <QFileInfo>
#include <QProcess>

namespace Platform {

void grantEveryoneFullAccess(const QString &folder)
{
    if (QFileInfo(folder).isSymLink())
        return;
    QProcess chmod;
    chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), folder});
    chmod.waitForFinished(30000);
}

void grantEveryoneFullAccess(const HeldFolder &folder)
{
    if (!folder.isHeld())
        return;
    // The held folder's path is a link to it, which chmod follows as it
    // follows every link named on its command line; none met inside.
    QProcess chmod;
    chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), folder.workPath()});
    chmod.waitForFinished(30000);
}

} // namespace Platform
