#include "treedeletion.h"

#include "parallel.h"
#include "platform/files.h"
#include "platform/folders.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVector>

// Lists a tree as QDirIterator lists it with these filters (each folder's
// entries in the system's order, a folder's own entries right after it), but
// never walks into a link or a junction, which QDirIterator does for a
// junction. Each folder is made removable before it is listed, so that the
// listing reaches everything below it.
static void listTree(const QFileInfo &folder, QFileInfoList *files, QFileInfoList *folders)
{
    Platform::makeRemovable(folder);
    QDirIterator entries(folder.absoluteFilePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (!entry.isDir()) {
            files->append(entry);
            continue;
        }
        folders->append(entry);
        if (!Platform::isLinkOrJunction(entry))
            listTree(entry, files, folders);
    }
}

namespace {

const int removalThreads = 4;

// What the removal of a tree knows as it goes: the folders it must never
// remove, and how many of the folders it listed each folder still holds.
// A folder that certainly is not empty yet is not asked to go: a removal
// that fails costs the system as much as one that succeeds.
class TreeRemoval
{
public:
    explicit TreeRemoval(const QFileInfoList &folders)
    {
        for (const QFileInfo &folder : folders)
            ++m_foldersInside[QDir::cleanPath(folder.absolutePath())];
    }
    bool mayRemove(const QString &folder) const
    {
        return m_foldersInside.value(folder) == 0 && !m_protectedFolders.contains(folder);
    }
    void removed(const QString &folder)
    {
        const auto parent = m_foldersInside.find(QFileInfo(folder).absolutePath());
        if (parent != m_foldersInside.end())
            --*parent;
    }

private:
    const Platform::ProtectedFolders m_protectedFolders;
    QHash<QString, int> m_foldersInside; // by clean absolute path
};

} // namespace

// QDir::rmpath() with a bound: removes the folder, then each parent that
// this leaves empty, up to a standard folder of the user's or the system's
// (the temporary folder, the Start menu's programs, the desktop, ...), which
// stays even when empty, and is never removed itself.
static bool removeFolderAndEmptiedParents(const QString &folder, TreeRemoval &removal)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QDir dir;
    if (!removal.mayRemove(cleaned) || !dir.rmdir(cleaned))
        return false;
    removal.removed(cleaned);
    QString parent = QFileInfo(cleaned).absolutePath();
    while (removal.mayRemove(parent) && dir.rmdir(parent)) {
        removal.removed(parent);
        const QString above = QFileInfo(parent).absolutePath();
        if (above == parent)
            break;
        parent = above;
    }
    return true;
}

// Removes files on a few threads at once; whether each went, in their order.
static QVector<bool> removeFiles(const QFileInfoList &files)
{
    QVector<bool> removed(files.size(), false);
    bool *results = removed.data(); // one slot a file: no thread detaches or resizes anything
    forEachIndex(files.size(), removalThreads, [&](int i) {
        Platform::makeRemovable(files.at(i));
        results[i] = QFile::remove(files.at(i).absoluteFilePath());
        return true;
    });
    return removed;
}

void deleteTree(const QString &path)
{
    if (path.isEmpty())
        return;
    qDebug() << path;

    const QFileInfo info(path);
    if (Platform::isLinkOrJunction(info)) {
        Platform::removeLink(info);
        return;
    }
    if (info.isFile()) {
        Platform::makeRemovable(info);
        QFile::remove(info.absoluteFilePath());
        return;
    }

    // Absolute from here on, so that no entry's path needs the working folder.
    const QString root = info.absoluteFilePath();
    // One walk lists the tree; the folders go after the files, as an
    // iterator keeps the folders it walks open, and Windows removes no folder
    // that is open. Without "." and "..": the top folder's ".." is its parent.
    QFileInfoList files;
    QFileInfoList folders;
    listTree(QFileInfo(root), &files, &folders);
    // A removal mostly waits for the disk, so a few run at once; the log
    // tells of each file in the order of the walk.
    const QVector<bool> removed = removeFiles(files);
    for (int i = 0; i < files.size(); ++i) {
        qDebug() << "subfile:" << files.at(i).absoluteFilePath() << files.at(i).fileName();
        qDebug() << "subfile:" << removed.at(i);
    }
    TreeRemoval removal(folders);
    for (const QFileInfo &entry : qAsConst(folders)) {
        qDebug() << "subdir:" << entry.absoluteFilePath();
        // A link to a folder goes as a link; what it points to stays.
        bool removed;
        if (Platform::isLinkOrJunction(entry)) {
            removed = Platform::removeLink(entry);
            if (removed)
                removal.removed(QDir::cleanPath(entry.absoluteFilePath()));
        } else {
            removed = removeFolderAndEmptiedParents(entry.absoluteFilePath(), removal);
        }
        qDebug() << "subdir:" << removed;
    }

    qDebug() << "dir:" << removeFolderAndEmptiedParents(root, removal);
}
