// Implementation notes: the batch lies at the root of the system drive, where
// it survives the folder it removes, and the command interpreter runs it.

#include "cleanup.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace Platform {

bool startCleanup(const QString &folder)
{
    // rootPath() is the system drive's root with its separator ("C:/").
    const QString batch = QDir::toNativeSeparators(QDir::rootPath() + QStringLiteral("ClearLoomi.bat"));
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = cleanupBatch(folder);
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    if (!written)
        return false;
    QProcess process;
    process.setProgram(batch);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(cleanupFolderVariable), QDir::toNativeSeparators(folder));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

} // namespace Platform
