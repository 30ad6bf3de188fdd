// Implementation notes: the batch lies at the root of the system drive, where
// it survives the folder it removes, and the command interpreter runs it. A
// standard user may create entries there, so whatever stands under its name
// is removed first and the batch is created exclusively: a file someone else
// made would keep their access rights. When that cannot be done, the batch
// takes a fresh name in the Windows folder, which only administrators may
// write. It is started in its own folder, never in the one it removes.

#include "cleanup.h"
#include "files.h"
#include "folders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

namespace Platform {

namespace {

// Creates the batch at path, which must not exist; false when it does.
bool createExclusively(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    if (!written)
        file.remove();
    return written;
}

// A batch under a fresh name in the Windows folder; empty when none could be made.
QString createInWindowsFolder(const QByteArray &text)
{
    const QString windows = qEnvironmentVariable("SystemRoot");
    if (windows.isEmpty())
        return QString();
    QTemporaryFile file(QDir(windows).filePath(QStringLiteral("ClearLoomi-XXXXXX.bat")));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    if (!written) {
        file.remove();
        return QString();
    }
    return file.fileName();
}

} // namespace

bool startCleanup(const QString &folder)
{
    const QByteArray text = cleanupBatch(folder);
    // rootPath() is the system drive's root with its separator ("C:/").
    QString batch = QDir::rootPath() + QStringLiteral("ClearLoomi.bat");
    const QFileInfo standing(batch);
    if (isLinkOrJunction(standing)) {
        removeLink(standing);
    } else if (standing.exists()) {
        makeRemovable(standing);
        if (standing.isDir())
            QDir().rmdir(batch); // only an empty one: what it holds is someone's
        else
            QFile::remove(batch);
    }
    if (!createExclusively(batch, text)) {
        batch = createInWindowsFolder(text);
        qDebug() << "clean-up batch:" << batch;
        if (batch.isEmpty())
            return false;
    }
    QProcess process;
    process.setProgram(QDir::toNativeSeparators(batch));
    process.setWorkingDirectory(QFileInfo(batch).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(cleanupFolderVariable), QDir::toNativeSeparators(folder));
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

} // namespace Platform
