// Implementation notes: "Everyone, full control" is an explicit allow ACE for
// the well-known group Everyone with FILE_ALL_ACCESS and no inheritance
// flags, added to each entry's own DACL, as icacls /grant EveryOne:F adds
// it. It is done here, bottom up, not by icacls /t, which opens the top
// first and then reaches the entries by name: each entry is opened relative
// to its folder's handle without following a reparse point (a junction or
// link is left as it is), its DACL changed on that handle, and a folder only
// after all it holds. SetKernelObjectSecurity sets the one entry's DACL: the
// name-based SetSecurityInfo family would also pass inheritable ACEs down to
// the entries by name. Folders being walked stay open without
// FILE_SHARE_DELETE, so nobody can rename or swap them meanwhile.

#include "permissions.h"
#include "security_win_p.h"

#include <QDir>

#include <windows.h>

#include <aclapi.h>

#include <cstddef>
#include <vector>

#ifndef FILE_DIRECTORY_FILE
#  define FILE_DIRECTORY_FILE 0x00000001
#endif
#ifndef FILE_NON_DIRECTORY_FILE
#  define FILE_NON_DIRECTORY_FILE 0x00000040
#endif

namespace Platform {

namespace {

// What the grant needs of an entry, and of a folder to list it.
const ACCESS_MASK entryAccess = READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES;
const ACCESS_MASK folderAccess = entryAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
const ULONG walkShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Adds the explicit allow ACE for Everyone to the DACL of the entry open as
// handle, after its explicit denials and before everything else, the order
// in which Windows expects them; nothing when it has it already.
void grantEveryone(HANDLE handle)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return;
    const Security::Descriptor held(descriptor);
    if (!dacl)
        return; // a NULL DACL lets everyone do everything already
    quint64 everyone[SECURITY_MAX_SID_SIZE / sizeof(quint64) + 1];
    DWORD sidSize = sizeof everyone;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize))
        return;
    const DWORD aceSize = DWORD(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + GetLengthSid(everyone);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Header.AceFlags == 0
            && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS
            && EqualSid(const_cast<DWORD *>(&allowed->SidStart), everyone))
            return;
    }
    ACL_SIZE_INFORMATION size;
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return;
    const DWORD grantedSize = (size.AclBytesInUse + aceSize + sizeof(DWORD) - 1) & ~DWORD(sizeof(DWORD) - 1);
    std::vector<quint64> buffer(grantedSize / sizeof(quint64) + 1);
    const auto granted = reinterpret_cast<PACL>(buffer.data());
    if (!InitializeAcl(granted, grantedSize, dacl->AclRevision))
        return;
    bool added = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return;
        const auto *header = static_cast<const ACE_HEADER *>(ace);
        const bool explicitDenial = !(header->AceFlags & INHERITED_ACE)
                && (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE);
        if (!added && !explicitDenial) {
            if (!AddAccessAllowedAceEx(granted, granted->AclRevision, 0, FILE_ALL_ACCESS, everyone))
                return;
            added = true;
        }
        if (!AddAce(granted, granted->AclRevision, MAXDWORD, ace, header->AceSize))
            return;
    }
    if (!added && !AddAccessAllowedAceEx(granted, granted->AclRevision, 0, FILE_ALL_ACCESS, everyone))
        return;

    // The DACL's protection from inheritance, and its mark of inheritance
    // done, stay as they were.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    SECURITY_DESCRIPTOR changed;
    const SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision)
        || !InitializeSecurityDescriptor(&changed, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&changed, TRUE, granted, FALSE)
        || !SetSecurityDescriptorControl(&changed, kept, control & kept))
        return;
    SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &changed);
}

// Grants everything below the folder open as handle, bottom up.
void grantBelow(HANDLE folder)
{
    for (const Security::ListedEntry &entry : Security::listFolder(folder)) {
        const bool isFolder = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
        const HANDLE handle =
                Security::openRelative(folder, entry.name, isFolder ? folderAccess : entryAccess, walkShare,
                                       isFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
        if (handle == INVALID_HANDLE_VALUE)
            continue; // gone, or changed from what was listed: it stays as it is
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(handle, &information)
            && !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (isFolder)
                grantBelow(handle);
            grantEveryone(handle);
        }
        CloseHandle(handle);
    }
}

} // namespace

void grantEveryoneFullAccess(const HeldFolder &folder)
{
    // Held, the folder cannot be renamed or replaced: its name leads to it.
    if (!folder.isHeld())
        return;
    const HANDLE top = CreateFileW(
            reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(folder.workPath()).utf16()), folderAccess,
            walkShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (top == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(top, &information)
        && (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                == FILE_ATTRIBUTE_DIRECTORY) {
        grantBelow(top);
        grantEveryone(top);
    }
    CloseHandle(top);
}

} // namespace Platform
