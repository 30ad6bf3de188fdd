// Implementation notes: a /bin/sh script with the batch's steps. It is
// created exclusively under a unique name in the temporary folder (no other
// file can be taken over through a fixed name) and started detached, so it
// outlives this program; the pause lets the program end first.

#include "cleanup.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

namespace Platform {

static QString shellQuoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

bool startCleanup(const QString &folder)
{
    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/ClearLoomi-XXXXXX.sh"));
    script.setAutoRemove(false);
    if (!script.open())
        return false;
    const QByteArray text = QStringLiteral("#!/bin/sh\ncd /\nsleep 1\nrm -rf -- %1\nrm -f -- \"$0\"\n")
                                    .arg(shellQuoted(folder))
                                    .toLocal8Bit();
    const bool written = script.write(text) == text.size() && script.flush();
    script.close();
    // Started outside the folder it removes, as the Windows batch is.
    if (!written || !QProcess::startDetached(QStringLiteral("/bin/sh"), {script.fileName()}, QDir::rootPath())) {
        script.remove();
        return false;
    }
    return true;
}

} // namespace Platform
