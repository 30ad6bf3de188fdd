// Implementation notes: the batch lies at the root of the system drive, where
// it survives the folder it removes, and the command interpreter runs it,
// elevated. A standard user may create entries there, and what is made there
// inherits rights that may let users change it: whatever stands under its
// name is removed first, and the batch is created exclusively, with a
// protected DACL of its own (SYSTEM, the Administrators, our user), and
// written through the handle that made it. When that cannot be done, the
// batch takes a fresh name in the Windows folder, which only administrators
// may write, made the same way. Before it is started it is opened again as
// itself, shared for reading alone, and checked: a plain file, private, that
// holds what was written; that handle stays open until it has been started.
// It is started in its own folder, never in the one it removes.

#include "cleanup.h"
#include "folderhandle.h"
#include "security_win_p.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

namespace Platform {

namespace Security {

HANDLE placeCleanupBatch(const QByteArray &text, QString *path)
{
    const auto place = [&text, path](const QString &batch) {
        if (!createPrivateFile(batch, text))
            return INVALID_HANDLE_VALUE;
        const HANDLE checked = openCheckedFile(batch, text);
        if (checked != INVALID_HANDLE_VALUE)
            *path = batch;
        return checked;
    };
    // rootPath() is the system drive's root with its separator ("C:/").
    HANDLE checked = place(QDir::rootPath() + QStringLiteral("ClearLoomi.bat"));
    if (checked != INVALID_HANDLE_VALUE)
        return checked;
    const QString windows = qEnvironmentVariable("SystemRoot");
    for (int attempt = 0; attempt < 16 && checked == INVALID_HANDLE_VALUE && !windows.isEmpty(); ++attempt) {
        const QString name = QStringLiteral("ClearLoomi-%1.bat")
                                     .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        checked = place(QDir(windows).filePath(name));
    }
    qDebug() << "clean-up batch:" << *path;
    return checked;
}

} // namespace Security

bool startCleanup(const QString &folder)
{
    // Whatever stands there goes as itself, through the root's handle: a
    // link or junction as a link, a folder only when empty (what it holds is
    // someone's), a read-only file with its mark.
    const FolderHandle root = FolderHandle::open(QDir::rootPath());
    const QString fixedName = QStringLiteral("ClearLoomi.bat");
    root.removeChild(fixedName, root.kindOf(fixedName));
    QString batch;
    const HANDLE checked = Security::placeCleanupBatch(cleanupBatch(folder), &batch);
    if (checked == INVALID_HANDLE_VALUE)
        return false;
    QProcess process;
    process.setProgram(QDir::toNativeSeparators(batch));
    process.setWorkingDirectory(QFileInfo(batch).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(cleanupFolderVariable), QDir::toNativeSeparators(folder));
    process.setProcessEnvironment(environment);
    const bool started = process.startDetached();
    CloseHandle(checked); // the batch deletes itself at its end
    return started;
}

} // namespace Platform
