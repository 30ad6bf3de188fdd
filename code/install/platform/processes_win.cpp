// Implementation notes: the system's console tools do the work. tasklist
// with an image-name filter prints a table holding the name, or a message
// that no task matches; only the presence of the name's bytes counts.

#include "processes.h"

#include <QDebug>
#include <QProcess>

namespace Platform {

bool isImageRunning(const QString &imageName, int msecs)
{
    QProcess tasklist;
    tasklist.start(QStringLiteral("tasklist.exe"),
                   {QStringLiteral("-fi"), QStringLiteral("imagename eq %1").arg(imageName)}, QIODevice::ReadWrite);
    if (!tasklist.waitForFinished(msecs))
        return false;
    return tasklist.readAllStandardOutput().contains(imageName.toUtf8());
}

void killImage(const QString &imageName, int msecs)
{
    QProcess taskkill;
    taskkill.start(QStringLiteral("taskkill.exe"), {QStringLiteral("-F"), QStringLiteral("/IM"), imageName});
    if (taskkill.waitForFinished(msecs))
        qDebug() << taskkill.readAllStandardOutput();
}

} // namespace Platform
