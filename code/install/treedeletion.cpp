#include "treedeletion.h"

#include "parallel.h"
#include "platform/folderhandle.h"
#include "platform/folders.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <algorithm>

using Platform::FolderHandle;

namespace {

const int removalThreads = 4;
// Below this many files in a folder the threads would cost more than they save.
const int filesForThreads = 16;

// One walk's rules and what it did, in the order of the walk, for the log.
class TreeWalk
{
public:
    explicit TreeWalk(bool keepHidden) : m_keepHidden(keepHidden) { }

    // Removes all a held folder holds, path being its name for the log and
    // for the protected folders' rule; whether all of it went.
    bool empty(const FolderHandle &folder, const QString &path)
    {
        folder.makeRemovable();
        QVector<FolderHandle::Entry> files;
        QVector<FolderHandle::Entry> folders;
        bool all = true;
        for (const FolderHandle::Entry &entry : folder.entries()) {
            // Hidden entries and what is neither file, folder nor link
            // (a pipe, a device) are not listed, as QDir does not list them.
            if ((m_keepHidden && entry.hidden) || entry.kind == FolderHandle::Kind::Other
                || entry.kind == FolderHandle::Kind::Missing) {
                all = false;
                continue;
            }
            (entry.kind == FolderHandle::Kind::Folder ? folders : files).append(entry);
        }
        all = removeFiles(folder, path, files) && all;
        for (const FolderHandle::Entry &entry : qAsConst(folders)) {
            const QString inner = path + QLatin1Char('/') + entry.name;
            const int line = m_folders.size();
            m_folders.append({inner, false});
            if (m_protected.contains(inner)) {
                all = false;
                continue;
            }
            // Opened without following: a folder swapped for a link since
            // the listing opens nothing and stays as it now is.
            const bool emptied = [&] {
                const FolderHandle child = folder.openChild(entry.name);
                return child.isOpen() && empty(child, inner);
            }(); // closed before its removal: Windows removes no folder held open
            m_folders[line].removed = emptied && folder.removeChild(entry.name, FolderHandle::Kind::Folder);
            all = m_folders.at(line).removed && all;
        }
        return all;
    }

    void log() const
    {
        for (const FileLine &file : m_files) {
            qDebug() << "subfile:" << file.path << file.name;
            qDebug() << "subfile:" << file.removed;
        }
        for (const FolderLine &folder : m_folders) {
            qDebug() << "subdir:" << folder.path;
            qDebug() << "subdir:" << folder.removed;
        }
    }

    bool isProtected(const QString &path) const { return m_protected.contains(path); }

private:
    struct FileLine
    {
        QString path;
        QString name;
        bool removed;
    };
    struct FolderLine
    {
        QString path;
        bool removed;
    };

    // Files and links of one folder; a removal mostly waits for the disk,
    // so a few run at once when there are many.
    bool removeFiles(const FolderHandle &folder, const QString &path, const QVector<FolderHandle::Entry> &files)
    {
        const int first = m_files.size();
        for (const FolderHandle::Entry &entry : files)
            m_files.append({path + QLatin1Char('/') + entry.name, entry.name, false});
        FileLine *lines = m_files.data() + first; // one line a file: no thread resizes anything
        const auto remove = [&](int i) {
            lines[i].removed = folder.removeChild(files.at(i).name, files.at(i).kind);
            return true;
        };
        if (files.size() < filesForThreads) {
            for (int i = 0; i < files.size(); ++i)
                remove(i);
        } else {
            forEachIndex(files.size(), removalThreads, remove);
        }
        return std::all_of(lines, lines + files.size(), [](const FileLine &line) { return line.removed; });
    }

    const bool m_keepHidden;
    const Platform::ProtectedFolders m_protected;
    QVector<FileLine> m_files;
    QVector<FolderLine> m_folders;
};

// The folder that holds a clean absolute path.
QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// QDir::rmpath() with a bound: each parent that the removal left empty goes,
// up to a standard folder of the user's or the system's (the temporary
// folder, the Start menu's programs, the desktop, ...), which stays even
// when empty. Each is removed through the folder above it, as a folder only.
void removeEmptiedParents(const QString &removed, const TreeWalk &walk)
{
    for (QString folder = parentOf(removed); !walk.isProtected(folder); folder = parentOf(folder)) {
        const QString above = parentOf(folder);
        if (above == folder
            || !FolderHandle::open(above).removeChild(QFileInfo(folder).fileName(), FolderHandle::Kind::Folder))
            return;
    }
}

// Absolute and clean, so that no entry's path needs the working folder and
// ".." means what it says.
QString cleanRoot(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Removes the entry of parent that root names. A file or link goes as
// itself and is not logged further (*walked false); a folder is walked,
// its steps logged, and whether it went is returned.
bool removeEntry(const FolderHandle &parent, const QString &root, TreeWalk &walk, bool *walked)
{
    const QString name = QFileInfo(root).fileName();
    const FolderHandle::Kind kind = name.isEmpty() ? FolderHandle::Kind::Missing : parent.kindOf(name);
    if (kind == FolderHandle::Kind::File || kind == FolderHandle::Kind::Link) {
        *walked = false;
        return parent.removeChild(name, kind);
    }
    bool removed = false;
    if (kind == FolderHandle::Kind::Folder && !walk.isProtected(root)) {
        const bool emptied = [&] {
            const FolderHandle top = parent.openChild(name);
            return top.isOpen() && walk.empty(top, root);
        }(); // closed before its removal: Windows removes no folder held open
        removed = emptied && parent.removeChild(name, FolderHandle::Kind::Folder);
    }
    walk.log();
    *walked = true;
    return removed;
}

} // namespace

void deleteTree(const QString &path)
{
    if (path.isEmpty())
        return;
    qDebug() << path;
    const QString root = cleanRoot(path);
    TreeWalk walk(true);
    bool removed = false;
    bool walked = false;
    {
        const FolderHandle parent = FolderHandle::open(parentOf(root));
        removed = removeEntry(parent, root, walk, &walked);
    } // held no longer: it may be among the parents that go
    if (!walked)
        return;
    if (removed)
        removeEmptiedParents(root, walk);
    qDebug() << "dir:" << removed;
}

void deleteTree(const FolderHandle &parent, const QString &path)
{
    if (path.isEmpty())
        return;
    qDebug() << path;
    TreeWalk walk(true);
    bool walked = false;
    const bool removed = removeEntry(parent, cleanRoot(path), walk, &walked);
    if (walked)
        qDebug() << "dir:" << removed;
}

bool emptyFolder(const QString &folder)
{
    const FolderHandle held = FolderHandle::open(folder);
    return held.isOpen() && TreeWalk(false).empty(held, QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}
