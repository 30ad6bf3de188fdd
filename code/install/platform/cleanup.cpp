#include "cleanup.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace Platform {

QByteArray cleanupBatch(const QString &folder)
{
    QString path = QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The command interpreter reads a batch in a code page of its own, which
    // need not hold the folder's letters (Chinese ones on a western system):
    // a folder beyond ASCII is named through the environment, which holds any.
    const bool ascii = std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii)
        path = QStringLiteral("%%1%").arg(QLatin1String(cleanupFolderVariable));
    const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
    // Windows keeps a running program's file, and the uninstaller may still
    // be ending when the batch starts: the removal is tried again, about once
    // a second, until the folder is gone or a minute has passed.
    // A batch runs in the folder it was started in, which Windows then keeps
    // from being removed: it changes to its own folder first. The pause's
    // program is named by its full path: by a bare name the command
    // interpreter looks first in that folder, which users may write.
    const QString ping = QStringLiteral("\"%SystemRoot%\\System32\\PING.EXE\"");
    const QStringList lines{QStringLiteral("cd /d \"%~dp0\""),
                            QStringLiteral("%1 -n 1 127.0.0.1>nul").arg(ping),
                            QStringLiteral("set /a tries=0"),
                            QStringLiteral(":retry"),
                            QStringLiteral("rd %1 /s /q").arg(quoted),
                            QStringLiteral("if not exist %1 goto done").arg(quoted),
                            QStringLiteral("set /a tries+=1"),
                            QStringLiteral("if %tries% geq %1 goto done").arg(cleanupAttempts),
                            QStringLiteral("%1 -n 2 127.0.0.1>nul").arg(ping),
                            QStringLiteral("goto retry"),
                            QStringLiteral(":done"),
                            QStringLiteral("del %0")};
    return lines.join(QStringLiteral("\r\n")).toLatin1();
}

} // namespace Platform
