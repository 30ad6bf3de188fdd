#ifndef LOOMI_PLATFORM_SECURITY_WIN_P_H
#define LOOMI_PLATFORM_SECURITY_WIN_P_H

// What the Windows halves share about rights: the descriptor that keeps
// what this program makes private to it, the check that an entry is so
// (its owner and its DACL), and the open of an entry relative to its
// folder's handle that never follows a reparse point, and the listing of a
// folder from its handle. The programs run
// elevated beside users: whatever they make must not inherit rights from
// the folder it lies in, and whatever they trust must be checked on the
// handle they act on, never by name.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <windows.h>

#include <memory>

namespace Platform {
namespace Security {

struct LocalFreeDeleter
{
    void operator()(void *memory) const { LocalFree(memory); }
};
// A self-relative security descriptor, as the system allocates it.
using Descriptor = std::unique_ptr<void, LocalFreeDeleter>;

// A descriptor whose protected DACL grants full access to SYSTEM, the
// Administrators and this program's user, and to nobody else; a folder's
// ACEs go on to what is made in it. Null when it could not be made.
Descriptor privateDescriptor(bool folder);

// Whether the entry open as handle (with READ_CONTROL) is private to us:
// owned by the Administrators, SYSTEM or this program's user, and its DACL
// lets nobody else do more than read and execute it, by an ACE of its own
// or an inherited one, nor pass more on to what is made in it. A NULL DACL
// lets everyone do everything.
bool isPrivate(HANDLE handle);

// The DACL check of isPrivate() alone.
bool isPrivateDacl(const ACL *dacl);

// Opens name, a plain name, inside the folder open as parent, as the entry
// it is: a junction or link as itself, never followed. The handle is
// synchronous. INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE openRelative(HANDLE parent, const QString &name, ACCESS_MASK access, ULONG share, ULONG options);

// What a folder open as handle (with FILE_LIST_DIRECTORY, synchronous)
// holds, "." and ".." left out, in the system's order: each entry's name and
// attributes as the listing gives them.
struct ListedEntry
{
    QString name;
    DWORD attributes;
};
QVector<ListedEntry> listFolder(HANDLE folder);

// Makes the file path, only when nothing of that name exists, with the
// private descriptor, and writes content through the handle that made it.
// Nothing is left at path when writing fails.
bool createPrivateFile(const QString &path, const QByteArray &content);

// Opens the file path for reading, as itself (never through a reparse
// point), shared for reading alone so that nobody may change, rename or
// remove it while it is open, and returns the handle only when it is a plain
// file with a single name, private, and holds exactly content. Else
// INVALID_HANDLE_VALUE.
HANDLE openCheckedFile(const QString &path, const QByteArray &content);

// The clean-up batch (cleanup_win.cpp): made privately with text at the
// root of the system drive, else under a fresh name in the Windows folder,
// then checked. Returns the checked handle, which keeps it as it is until
// closed, and sets path; INVALID_HANDLE_VALUE when no batch could be made.
HANDLE placeCleanupBatch(const QByteArray &text, QString *path);

// A program of the system's own by its full path, in the system folder or,
// with windowsFolder, in the Windows folder: started by a bare name,
// Windows would look in this program's own folder first, which every user
// may write once an installation is open to everyone.
QString systemProgram(const QString &name, bool windowsFolder = false);

} // namespace Security
} // namespace Platform

#endif // LOOMI_PLATFORM_SECURITY_WIN_P_H
