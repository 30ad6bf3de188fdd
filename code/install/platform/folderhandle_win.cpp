// Implementation notes: a folder is held as a handle opened without
// FILE_SHARE_DELETE, so that nobody renames or removes it while it is held.
// Entries are opened with NtCreateFile relative to that handle (the
// handle as the root directory of the name) and FILE_OPEN_REPARSE_POINT,
// so that a junction or link is opened as itself and never followed; what
// was opened is checked on its own handle. The listing is read from the
// handle (GetFileInformationByHandleEx). An entry is removed on its own
// handle by its delete disposition, never by path: with POSIX semantics and
// the read-only mark ignored where the system offers that (DELETE is all it
// needs), else with the read-only mark cleared first (which hard links
// share, but only a read-only file's removal needs it).

#include "folderhandle.h"

#include "security_win_p.h"

#include <QDir>

#include <windows.h>

#include <winternl.h>

#include <functional>

#ifndef FILE_DISPOSITION_FLAG_DELETE
// From the Windows 10 SDK (1709 and later), which older MinGW headers lack.
#  define FILE_DISPOSITION_FLAG_DELETE 0x00000001
#  define FILE_DISPOSITION_FLAG_POSIX_SEMANTICS 0x00000002
#  define FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000010
#endif

namespace Platform {

namespace {

// FileDispositionInfoEx of FILE_INFO_BY_HANDLE_CLASS, and its structure.
const auto fileDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
struct DispositionInfoEx
{
    ULONG Flags;
};

HANDLE toHandle(quintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

DWORD attributesOf(HANDLE handle)
{
    FILE_BASIC_INFO basic;
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ? basic.FileAttributes
                                                                                     : INVALID_FILE_ATTRIBUTES;
}

FolderHandle::Kind kindOfAttributes(DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FolderHandle::Kind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return FolderHandle::Kind::Link;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? FolderHandle::Kind::Folder : FolderHandle::Kind::File;
}

// Clears the read-only mark on an open entry; times of zero stay as they are.
bool clearReadOnly(HANDLE handle)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
        return true;
    basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL; // none at all would read as "unchanged"
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// Marks an open entry for deletion; it goes when its handle is closed.
// With POSIX semantics and the read-only mark ignored: needs only DELETE.
bool disposeIgnoringMarks(HANDLE handle)
{
    DispositionInfoEx posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
                            | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    return SetFileInformationByHandle(handle, fileDispositionInfoEx, &posix, sizeof posix);
}

// Before Windows 10 1709, and on file systems without POSIX semantics: the
// read-only mark cleared first, which needs the right to write attributes.
bool disposeClassic(HANDLE handle)
{
    FILE_DISPOSITION_INFO classic{TRUE};
    return clearReadOnly(handle) && SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic);
}

// A folder opened by opener with the given rights, and with the right to
// write its attributes (to clear its read-only mark) where that is granted;
// nothing when what opened is no folder, a junction opened as itself
// among them.
HANDLE openFolderWith(const std::function<HANDLE(ACCESS_MASK)> &opener)
{
    const ACCESS_MASK access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    HANDLE handle = opener(access | FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        handle = opener(access);
    if (handle != INVALID_HANDLE_VALUE && kindOfAttributes(attributesOf(handle)) != FolderHandle::Kind::Folder) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

FolderHandle FolderHandle::open(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle = openFolderWith([&native](ACCESS_MASK access) {
        return CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    });
    return handle == INVALID_HANDLE_VALUE ? FolderHandle() : FolderHandle(reinterpret_cast<quintptr>(handle));
}

void FolderHandle::close()
{
    if (m_open)
        CloseHandle(toHandle(m_handle));
    m_open = false;
    m_handle = 0;
}

bool FolderHandle::isAt(const QString &path) const
{
    if (!m_open)
        return false;
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE named = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = GetFileInformationByHandle(toHandle(m_handle), &a) && GetFileInformationByHandle(named, &b)
            && kindOfAttributes(b.dwFileAttributes) == Kind::Folder && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
            && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

FolderHandle::Kind FolderHandle::kindOf(const QString &name) const
{
    if (!m_open)
        return Kind::Missing;
    const HANDLE entry = Security::openRelative(toHandle(m_handle), name, FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (entry == INVALID_HANDLE_VALUE)
        return Kind::Missing;
    const Kind kind = kindOfAttributes(attributesOf(entry));
    CloseHandle(entry);
    return kind;
}

FolderHandle FolderHandle::openChild(const QString &name) const
{
    if (!m_open)
        return FolderHandle();
    const HANDLE child = openFolderWith([this, &name](ACCESS_MASK access) {
        return Security::openRelative(toHandle(m_handle), name, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      FILE_DIRECTORY_FILE);
    });
    return child == INVALID_HANDLE_VALUE ? FolderHandle() : FolderHandle(reinterpret_cast<quintptr>(child));
}

QVector<FolderHandle::Entry> FolderHandle::entries() const
{
    QVector<Entry> found;
    if (!m_open)
        return found;
    for (const Security::ListedEntry &entry : Security::listFolder(toHandle(m_handle)))
        found.append({entry.name, kindOfAttributes(entry.attributes), bool(entry.attributes & FILE_ATTRIBUTE_HIDDEN)});
    return found;
}

void FolderHandle::makeRemovable() const
{
    if (m_open)
        clearReadOnly(toHandle(m_handle));
}

bool FolderHandle::removeChild(const QString &name, Kind kind) const
{
    if (!m_open || kind == Kind::Missing || kind == Kind::Other)
        return false;
    const ULONG options = kind == Kind::Folder ? FILE_DIRECTORY_FILE : kind == Kind::File ? FILE_NON_DIRECTORY_FILE : 0;
    // What stands there now must be what was seen: a folder swapped for a
    // junction stays, and so on. Only DELETE is asked for first, which a
    // folder's right to delete what it holds grants even where the entry's
    // own rights give nothing else.
    const auto removeAs = [&](ACCESS_MASK access, bool (*dispose)(HANDLE)) {
        const HANDLE entry = Security::openRelative(toHandle(m_handle), name, access,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, options);
        if (entry == INVALID_HANDLE_VALUE)
            return false;
        const bool removed = kindOfAttributes(attributesOf(entry)) == kind && dispose(entry);
        CloseHandle(entry);
        return removed;
    };
    return removeAs(DELETE | FILE_READ_ATTRIBUTES, disposeIgnoringMarks)
            || removeAs(DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, disposeClassic);
}

} // namespace Platform
