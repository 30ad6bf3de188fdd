// Implementation notes: the folder is made with CreateDirectoryW, which
// fails on any name that exists, junctions included, and then opened as the
// reparse point it may be (FILE_FLAG_OPEN_REPARSE_POINT) and checked on that
// handle. The handle is held without FILE_SHARE_DELETE, so that nobody can
// rename or remove the folder, or a folder above it, until it is let go:
// its name keeps leading to it, and work goes through the name. A folder
// made by an elevated program belongs to the Administrators group (or to
// SYSTEM); one of a program that is not elevated, to its user. It is made
// with a protected DACL of its own (SYSTEM, the Administrators, our user),
// so that it never inherits what the folder of versions lets users do; a
// folder adopted, and an entry checked, must have such a DACL too.

#include "heldfolder.h"
#include "security_win_p.h"

#include <QDir>

#include <windows.h>

namespace Platform {

namespace {

const wchar_t *nativeName(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

HANDLE openEntry(const QString &path)
{
    return CreateFileW(nativeName(QDir::toNativeSeparators(path)), FILE_READ_ATTRIBUTES | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Private to us (see Security::isPrivate()) and no link or junction.
bool isOwnEntry(HANDLE handle, bool folder)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle, &information)
            && !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && bool(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == folder && Security::isPrivate(handle);
}

} // namespace

bool HeldFolder::create(const QString &path)
{
    release();
    const Security::Descriptor descriptor = Security::privateDescriptor(true);
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(nativeName(QDir::toNativeSeparators(path)), &attributes))
        return false;
    return adopt(path);
}

bool HeldFolder::adopt(const QString &path)
{
    release();
    const HANDLE handle = openEntry(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (!isOwnEntry(handle, true)) {
        CloseHandle(handle);
        return false;
    }
    m_handle = reinterpret_cast<quintptr>(handle);
    m_path = path;
    return true;
}

void HeldFolder::release()
{
    if (isHeld())
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = 0;
    m_path.clear();
}

QString HeldFolder::workPath() const
{
    return m_path;
}

bool HeldFolder::isStillAt(const QString &path) const
{
    if (!isHeld())
        return false;
    const HANDLE named = openEntry(path);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), &a)
            && GetFileInformationByHandle(named, &b) && !(b.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
            && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool isOwnPrivateEntry(const QString &path)
{
    const HANDLE handle = openEntry(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool ours = GetFileInformationByHandle(handle, &information)
            && isOwnEntry(handle, information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    return ours;
}

} // namespace Platform
