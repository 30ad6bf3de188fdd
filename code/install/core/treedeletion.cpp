#include "treedeletion.h"

#include "parallel.h"
#include "platform/folderhandle.h"
#include "platform/folders.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <memory>

using Platform::FolderHandle;

namespace {

const int removalThreads = 4;
// Below this many files a batch goes on the calling thread: threads would
// cost more than they save.
const int filesForThreads = 16;
// A batch of removals runs once this many are queued, or once the queue
// holds this many folders open: bounds on memory and on open descriptors.
const int batchEntries = 4096;
const int batchFolders = 256;
// Folders deeper than this below the top are left as they are: every level
// holds a folder open and a frame of the walk, and a tree that anyone may
// write can be made as deep as its author likes. No installation comes near.
const int maxDepth = 128;

// One walk: it lists the tree through held folders and queues each
// entry's removal, runs the queue in batches and keeps what it did, in the
// order of the walk, for the log. In a batch the files of all its folders
// go on a few threads at once (a removal mostly waits for the disk), then
// the folders one by one, each after all it held: the walk queues a folder
// after everything below it. A folder is let go before its own removal,
// as Windows removes no folder held open.
class TreeWalk
{
public:
    explicit TreeWalk(bool keepHidden) : m_keepHidden(keepHidden) { }

    // Queues the removal of all that the folder holds, path being its name
    // for the log and for the protected folders' rule.
    void empty(FolderHandle folder, const QString &path, int depth = 0)
    {
        ++m_heldFolders;
        const Held held(new FolderHandle(std::move(folder)), [this](const FolderHandle *done) {
            delete done;
            --m_heldFolders;
        });
        held->makeRemovable();
        QVector<FolderHandle::Entry> folders;
        for (const FolderHandle::Entry &entry : held->entries()) {
            // Hidden entries and what is neither file, folder nor link
            // (a pipe, a device) are not listed, as QDir does not list them.
            if ((m_keepHidden && entry.hidden) || entry.kind == FolderHandle::Kind::Other
                || entry.kind == FolderHandle::Kind::Missing) {
                m_skipped = true;
            } else if (entry.kind == FolderHandle::Kind::Folder) {
                folders.append(entry);
            } else {
                m_queue.append({held, entry.name, entry.kind, m_files.size()});
                m_files.append({path + QLatin1Char('/') + entry.name, entry.name, false});
            }
        }
        for (const FolderHandle::Entry &entry : qAsConst(folders)) {
            const QString inner = path + QLatin1Char('/') + entry.name;
            const int line = m_folders.size();
            m_folders.append({inner, false});
            // Opened without following: a folder swapped for a link since
            // the listing opens nothing and stays as it now is. Reached so,
            // a folder is what its path names, and the names tell whether
            // it is protected.
            FolderHandle child =
                    depth >= maxDepth || m_protected.containsName(inner) ? FolderHandle() : held->openChild(entry.name);
            if (!child.isOpen()) {
                m_skipped = true;
                continue;
            }
            empty(std::move(child), inner, depth + 1);
            m_queue.append({held, entry.name, FolderHandle::Kind::Folder, line});
        }
        if (m_queue.size() >= batchEntries || m_heldFolders >= batchFolders)
            runQueue();
    }

    // Runs what is queued; whether all that was listed went.
    bool finish()
    {
        runQueue();
        const auto removed = [](const auto &line) { return line.removed; };
        return !m_skipped && std::all_of(m_files.cbegin(), m_files.cend(), removed)
                && std::all_of(m_folders.cbegin(), m_folders.cend(), removed);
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
    using Held = std::shared_ptr<const FolderHandle>;
    struct Removal
    {
        Held folder; // the one that holds the entry
        QString name;
        FolderHandle::Kind kind;
        int line; // in m_files, or in m_folders for a folder
    };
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

    void runQueue()
    {
        QVector<Removal *> files;
        for (Removal &removal : m_queue) {
            if (removal.kind != FolderHandle::Kind::Folder)
                files.append(&removal);
        }
        // One slot a file; each lets go of its folder as soon as it is done.
        FileLine *lines = m_files.data();
        const auto removeFile = [&](int i) {
            Removal *removal = files.at(i);
            lines[removal->line].removed = removal->folder->removeChild(removal->name, removal->kind);
            removal->folder.reset();
            return true;
        };
        if (files.size() < filesForThreads) {
            for (int i = 0; i < files.size(); ++i)
                removeFile(i);
        } else {
            forEachIndex(files.size(), removalThreads, removeFile);
        }
        for (Removal &removal : m_queue) {
            if (removal.kind == FolderHandle::Kind::Folder)
                m_folders[removal.line].removed = removal.folder->removeChild(removal.name, removal.kind);
            removal.folder.reset();
        }
        m_queue.clear();
    }

    const bool m_keepHidden;
    const Platform::ProtectedFolders m_protected;
    QVector<Removal> m_queue;
    std::atomic<int> m_heldFolders{0};
    bool m_skipped = false; // something listed was left out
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
        FolderHandle top = parent.openChild(name);
        const bool opened = top.isOpen();
        if (opened)
            walk.empty(std::move(top), root);
        // Let go of by then: Windows removes no folder held open.
        removed = opened && walk.finish() && parent.removeChild(name, FolderHandle::Kind::Folder);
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
    FolderHandle held = FolderHandle::open(folder);
    if (!held.isOpen())
        return false;
    TreeWalk walk(false);
    walk.empty(std::move(held), cleanRoot(folder));
    return walk.finish();
}
