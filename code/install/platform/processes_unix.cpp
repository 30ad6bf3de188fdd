// Implementation notes: processes are read from /proc. A process's image
// name is the file name of its executable (the target of /proc/PID/exe),
// or, where that link cannot be read (another user's process), the file
// name of its first argument. Names compare exactly, as image names do.
// A process runs from a folder when its executable lies inside it.
// Ending a process sends it SIGKILL, as a forced end does; the call then
// waits, within its bound, until the processes are gone.

#include "processes.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace Platform {

namespace {

QString imagePathOf(const QString &pid)
{
    QString image = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (image.endsWith(QLatin1String(" (deleted)")))
        image.chop(10);
    return image;
}

QString imageNameOf(const QString &pid)
{
    const QString base = QStringLiteral("/proc/") + pid;
    QString image = imagePathOf(pid);
    if (image.isEmpty()) {
        QFile cmdline(base + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            image = QFile::decodeName(cmdline.readAll().split('\0').value(0));
    }
    return QFileInfo(image).fileName();
}

QStringList processIds()
{
    QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [](const QString &pid) {
                                  bool isNumber = false;
                                  return pid.toInt(&isNumber) == getpid() || !isNumber;
                              }),
               pids.end());
    return pids;
}

QList<pid_t> processesNamed(const QString &imageName, const QDeadlineTimer &deadline)
{
    QList<pid_t> found;
    for (const QString &pid : processIds()) {
        if (deadline.hasExpired())
            break;
        if (imageNameOf(pid) == imageName)
            found.append(pid.toInt());
    }
    return found;
}

} // namespace

bool isImageRunning(const QString &imageName, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    const bool running = !processesNamed(imageName, deadline).isEmpty();
    return running && !deadline.hasExpired();
}

bool isRunningFrom(const QString &folder)
{
    const QString inside = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');
    const QString real = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const QStringList pids = processIds();
    return std::any_of(pids.cbegin(), pids.cend(), [&](const QString &pid) {
        const QString image = imagePathOf(pid);
        return image.startsWith(inside) || (real.size() > 1 && image.startsWith(real));
    });
}

void killImage(const QString &imageName, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    const QList<pid_t> pids = processesNamed(imageName, deadline);
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    // A killed process leaves /proc once its parent has reaped it; a zombie
    // no longer runs, so only live processes are waited for.
    auto running = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        return close >= 0 && text.mid(close + 2, 1) != "Z";
    };
    for (pid_t pid : pids) {
        while (running(pid) && !deadline.hasExpired())
            QThread::msleep(10);
    }
    qDebug() << "killed" << imageName << pids;
}

} // namespace Platform
