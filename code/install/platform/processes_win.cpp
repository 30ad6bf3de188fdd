// Implementation notes: the system's console tools do the work, started
// from the system folder by their full paths. tasklist
// with an image-name filter prints a table holding the name, or a message
// that no task matches; only the presence of the name's bytes counts.
// Where each process's program lies is asked of the system directly
// (QueryFullProcessImageNameW), for every process this program may open.

#include "processes.h"
#include "security_win_p.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

#include <psapi.h>

#include <iterator>
#include <vector>

namespace Platform {

bool isImageRunning(const QString &imageName, int msecs)
{
    QProcess tasklist;
    tasklist.start(Security::systemProgram(QStringLiteral("tasklist.exe")),
                   {QStringLiteral("-fi"), QStringLiteral("imagename eq %1").arg(imageName)}, QIODevice::ReadWrite);
    if (!tasklist.waitForFinished(msecs))
        return false;
    return tasklist.readAllStandardOutput().contains(imageName.toUtf8());
}

bool isRunningFrom(const QString &folder)
{
    const QString inside =
            QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())) + QLatin1Char('\\');
    std::vector<DWORD> pids(4096);
    DWORD bytes = 0;
    if (!EnumProcesses(pids.data(), DWORD(pids.size() * sizeof(DWORD)), &bytes))
        return false;
    pids.resize(bytes / sizeof(DWORD));
    for (const DWORD pid : pids) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process)
            continue;
        wchar_t image[32768];
        DWORD length = DWORD(std::size(image));
        const bool named = QueryFullProcessImageNameW(process, 0, image, &length);
        CloseHandle(process);
        if (named && QString::fromWCharArray(image, int(length)).startsWith(inside, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void killImage(const QString &imageName, int msecs)
{
    QProcess taskkill;
    taskkill.start(Security::systemProgram(QStringLiteral("taskkill.exe")),
                   {QStringLiteral("-F"), QStringLiteral("/IM"), imageName});
    if (taskkill.waitForFinished(msecs))
        qDebug() << taskkill.readAllStandardOutput();
}

} // namespace Platform
