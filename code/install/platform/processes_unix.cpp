// Implementation notes: processes are read from /proc. A process's image
// name is the file name of its executable (the target of /proc/PID/exe),
// or, where that link cannot be read (another user's process), the file
// name of its first argument. Names compare exactly, as image names do.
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

#include <signal.h>
#include <unistd.h>

namespace Platform {

namespace {

QString imageNameOf(const QString &pid)
{
    const QString base = QStringLiteral("/proc/") + pid;
    QString image = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
    if (image.endsWith(QLatin1String(" (deleted)")))
        image.chop(10);
    if (image.isEmpty()) {
        QFile cmdline(base + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            image = QFile::decodeName(cmdline.readAll().split('\0').value(0));
    }
    return QFileInfo(image).fileName();
}

QList<pid_t> processesNamed(const QString &imageName, const QDeadlineTimer &deadline)
{
    QList<pid_t> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (deadline.hasExpired())
            break;
        bool isNumber = false;
        const pid_t number = pid.toInt(&isNumber);
        if (isNumber && number != getpid() && imageNameOf(pid) == imageName)
            found.append(number);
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
