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
    QFileInfoList pending{QFileInfo(root)};
    while (!pending.isEmpty()) {
        const QFileInfo folder = pending.takeLast();
        Platform::makeRemovable(folder);
        const QFileInfoList subfolders =
                QDir(folder.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &subfolder : subfolders) {
            if (!subfolder.isSymLink())
                pending << subfolder;
        }
    }
}

// QDir::rmpath() with a bound: removes the folder, then each parent that
// this leaves empty, up to a standard folder of the user's or the system's
// (the temporary folder, the Start menu's programs, the desktop, ...), which
// stays even when empty, and is never removed itself.
static bool removeFolderAndEmptiedParents(const QString &folder, const Platform::ProtectedFolders &protectedFolders)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QDir dir;
    if (protectedFolders.contains(cleaned) || !dir.rmdir(cleaned))
        return false;
    QString parent = QFileInfo(cleaned).absolutePath();
    while (!protectedFolders.contains(parent) && dir.rmdir(parent)) {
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
        Platform::makeRemovable(info);
        QFile::remove(info.absoluteFilePath());
        return;
    }

    // Absolute from here on, so that no entry's path needs the working folder.
    const QString root = info.absoluteFilePath();
    const Platform::ProtectedFolders protectedFolders;
    makeFoldersRemovable(root);
    // One walk: each file goes as it is found; the folders are only listed,
    // as an iterator keeps the folders it walks open, and Windows removes no
    // folder that is open. Without "." and "..": the top folder's ".." is its
    // parent.
    QFileInfoList folders;
    QDirIterator entries(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            folders.append(entry);
            continue;
        }
        qDebug() << "subfile:" << entry.absoluteFilePath() << entry.fileName();
        Platform::makeRemovable(entry);
        qDebug() << "subfile:" << QFile::remove(entry.absoluteFilePath());
    }
    for (const QFileInfo &entry : qAsConst(folders)) {
        qDebug() << "subdir:" << entry.absoluteFilePath();
        // A link to a folder goes as a link; what it points to stays.
        const bool removed = entry.isSymLink()
                ? QFile::remove(entry.absoluteFilePath())
                : removeFolderAndEmptiedParents(entry.absoluteFilePath(), protectedFolders);
        qDebug() << "subdir:" << removed;
    }

    qDebug() << "dir:" << removeFolderAndEmptiedParents(root, protectedFolders);
}
