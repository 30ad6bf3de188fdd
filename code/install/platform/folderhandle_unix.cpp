// Implementation notes: a folder is held as an O_PATH descriptor, which
// needs no permission on the folder itself, so that one its owner may not
// read can still be opened and then made readable on that very descriptor
// (through /proc/self/fd, as fchmod takes no O_PATH descriptor). Entries
// are reached with the *at calls relative to it: openat with O_NOFOLLOW and
// O_DIRECTORY opens no link, fstatat with AT_SYMLINK_NOFOLLOW looks at a
// link itself, and unlinkat with AT_REMOVEDIR removes no link, only an
// empty folder. The listing is read from "." opened relative to it.
// A file's mode is never changed: removal needs only the folder's
// permission, and the mode is shared by every hard link to the file.

#include "folderhandle.h"

#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

FolderHandle::Kind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return FolderHandle::Kind::Link;
    if (S_ISDIR(mode))
        return FolderHandle::Kind::Folder;
    if (S_ISREG(mode))
        return FolderHandle::Kind::File;
    return FolderHandle::Kind::Other;
}

FolderHandle::Kind kindOfType(unsigned char type)
{
    switch (type) {
    case DT_LNK:
        return FolderHandle::Kind::Link;
    case DT_DIR:
        return FolderHandle::Kind::Folder;
    case DT_REG:
        return FolderHandle::Kind::File;
    case DT_UNKNOWN:
        return FolderHandle::Kind::Missing; // asked of the folder itself
    default:
        return FolderHandle::Kind::Other;
    }
}

} // namespace

FolderHandle FolderHandle::open(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return descriptor < 0 ? FolderHandle() : FolderHandle(quintptr(descriptor));
}

void FolderHandle::close()
{
    if (m_open)
        ::close(int(m_handle));
    m_open = false;
    m_handle = 0;
}

bool FolderHandle::isAt(const QString &path) const
{
    struct stat held;
    struct stat named;
    return m_open && ::fstat(int(m_handle), &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
            && S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

FolderHandle::Kind FolderHandle::kindOf(const QString &name) const
{
    struct stat status;
    if (!m_open || ::fstatat(int(m_handle), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Kind::Missing;
    return kindOfMode(status.st_mode);
}

FolderHandle FolderHandle::openChild(const QString &name) const
{
    if (!m_open)
        return FolderHandle();
    const int descriptor =
            ::openat(int(m_handle), QFile::encodeName(name).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor < 0 ? FolderHandle() : FolderHandle(quintptr(descriptor));
}

QVector<FolderHandle::Entry> FolderHandle::entries() const
{
    QVector<Entry> found;
    const int readable = m_open ? ::openat(int(m_handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *listing = readable < 0 ? nullptr : ::fdopendir(readable);
    if (!listing) {
        if (readable >= 0)
            ::close(readable);
        return found;
    }
    while (const struct dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        Entry item;
        item.name = QFile::decodeName(name);
        item.kind = kindOfType(entry->d_type);
        if (item.kind == Kind::Missing)
            item.kind = kindOf(item.name);
        item.hidden = name[0] == '.';
        found.append(item);
    }
    ::closedir(listing);
    return found;
}

void FolderHandle::makeRemovable() const
{
    struct stat status;
    if (!m_open || ::fstat(int(m_handle), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    const mode_t owner = S_IRUSR | S_IWUSR | S_IXUSR;
    if ((status.st_mode & owner) != owner) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(int(m_handle));
        ::chmod(self.constData(), (status.st_mode & 07777) | owner);
    }
}

bool FolderHandle::removeChild(const QString &name, Kind kind) const
{
    if (!m_open || kind == Kind::Missing)
        return false;
    return ::unlinkat(int(m_handle), QFile::encodeName(name).constData(), kind == Kind::Folder ? AT_REMOVEDIR : 0) == 0;
}

} // namespace Platform
