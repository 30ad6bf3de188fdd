#ifndef LOOMI_PLATFORM_FOLDERHANDLE_H
#define LOOMI_PLATFORM_FOLDERHANDLE_H

#include <QString>
#include <QVector>

namespace Platform {

// A folder held open. Its entries are looked at, opened and removed
// relative to it, one name at a time and never through a link or junction,
// so that nothing done through it lands outside it, whatever another user
// renames or swaps for a link meanwhile: an elevated program walks a tree
// that every user may change this way only.
class FolderHandle
{
public:
    enum class Kind { Missing, File, Folder, Link, Other };
    struct Entry
    {
        QString name;
        Kind kind = Kind::Missing;
        bool hidden = false; // a name beginning with "." here, the hidden mark on Windows
    };

    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle &&other) noexcept;
    FolderHandle &operator=(FolderHandle &&other) noexcept;
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;

    // The folder a path names, as an administrator's setting or the system
    // names it: links on the way, the last one included, are followed.
    static FolderHandle open(const QString &path);

    bool isOpen() const;
    // The descriptor or handle itself, for what only a system's half does
    // with it (a child to inherit); it stays this object's.
    quintptr nativeHandle() const { return m_handle; }
    // Whether path, its last step not followed, names this very folder:
    // what was looked at by name is then what is held.
    bool isAt(const QString &path) const;
    // An entry's kind as it is now, without following it.
    Kind kindOf(const QString &name) const;
    // A real folder inside this one; not open when the name leads to a
    // link, a junction or anything but a folder.
    FolderHandle openChild(const QString &name) const;
    // Everything the folder holds but "." and "..", in the system's order.
    QVector<Entry> entries() const;
    // Clears what keeps the folder itself from being listed, emptied or
    // removed (its owner's permissions here, the read-only mark on Windows).
    void makeRemovable() const;
    // Removes an entry that was seen as kind: a file or link as itself, a
    // folder only when it is empty. What stands there as another kind now
    // (a folder swapped for a link, say) stays. A read-only file goes with
    // its mark; the mark is never changed on what other hard links share.
    bool removeChild(const QString &name, Kind kind) const;

private:
    explicit FolderHandle(quintptr handle) : m_handle(handle), m_open(true) { }
    void close();

    quintptr m_handle = 0; // a descriptor or a handle, by system
    bool m_open = false;
};

} // namespace Platform

#endif // LOOMI_PLATFORM_FOLDERHANDLE_H
