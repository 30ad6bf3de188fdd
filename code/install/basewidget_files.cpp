#include "basewidget.h"

#include "platform/files.h"
#include "platform/folders.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// Makes every folder of a tree removable, parents first so that the listing
// reaches everything below; links to folders are not followed.
static void makeFoldersRemovable(const QString &root)
{
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        Platform::makeRemovable(folder);
        const QFileInfoList subfolders = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &subfolder : subfolders) {
            if (!subfolder.isSymLink())
                pending << subfolder.absoluteFilePath();
        }
    }
}

// QDir::rmpath() with a bound: removes the folder, then each parent that
// this leaves empty, up to a standard folder of the user's or the system's
// (the temporary folder, the Start menu's programs, the desktop, ...), which
// stays even when empty, and is never removed itself.
static bool removeFolderAndEmptiedParents(const QString &folder)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QDir dir;
    if (Platform::isProtectedFolder(cleaned) || !dir.rmdir(cleaned))
        return false;
    QString parent = QFileInfo(cleaned).absolutePath();
    while (!Platform::isProtectedFolder(parent) && dir.rmdir(parent)) {
        const QString above = QFileInfo(parent).absolutePath();
        if (above == parent)
            break;
        parent = above;
    }
    return true;
}

// Removes a file, a link or a whole tree, logging each step. Hidden files are
// not listed and so stay, together with the folders that hold them; the
// parents that the removal leaves empty go too, short of a standard folder.
void BaseWidget::veryDel(const QString &path)
{
    if (path.isEmpty())
        return;
    qDebug() << path;

    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        Platform::makeRemovable(info.absoluteFilePath());
        QFile::remove(info.absoluteFilePath());
        return;
    }

    makeFoldersRemovable(path);
    QDirIterator files(path, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        const QFileInfo entry = files.fileInfo();
        qDebug() << "subfile:" << entry.absoluteFilePath() << entry.fileName();
        Platform::makeRemovable(entry.absoluteFilePath());
        qDebug() << "subfile:" << QFile::remove(entry.absoluteFilePath());
    }

    // The folders are listed in full first: an iterator keeps the folders it
    // walks open, and Windows removes no folder that is open.
    QFileInfoList folders;
    // Without "." and "..": the top folder's ".." is its parent.
    QDirIterator dirs(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
        dirs.next();
        folders.append(dirs.fileInfo());
    }
    for (const QFileInfo &entry : qAsConst(folders)) {
        qDebug() << "subdir:" << entry.absoluteFilePath();
        // A link to a folder goes as a link; what it points to stays.
        const bool removed = entry.isSymLink() ? QFile::remove(entry.absoluteFilePath())
                                               : removeFolderAndEmptiedParents(entry.absoluteFilePath());
        qDebug() << "subdir:" << removed;
    }

    qDebug() << "dir:" << removeFolderAndEmptiedParents(path);
}
