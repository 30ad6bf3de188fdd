// Implementation notes: the private descriptor is written in SDDL with the
// process user's SID and protected ("P"), so that no inheritable ACE of the
// folder it is made in is added to it. A DACL is read on the open handle
// (GetSecurityInfo asks the handle, not the name) and judged ACE by ACE:
// denials only take away; an allow ACE for anyone but SYSTEM, the
// Administrators or our user may give read and execute rights alone, after
// generic rights are mapped to the file rights they stand for; an ACE of a
// kind not read here counts as a grant of everything. Inherit-only ACEs
// count too: what they pass on is what the next file made inside gets.

#include "security_win_p.h"

#include "folders.h"

#include <QDir>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <vector>

#ifndef FILE_OPEN_REPARSE_POINT
#  define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#  define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif

namespace Platform {
namespace Security {

namespace {

const wchar_t *nativeName(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// The SID of the user this process runs as, in a buffer of its own.
std::vector<quint64> processUserSid()
{
    std::vector<quint64> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    alignas(TOKEN_USER) char buffer[512]; // TOKEN_USER and a SID: at most 8 + 68 bytes
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
        sid.resize((GetLengthSid(user) + sizeof(quint64) - 1) / sizeof(quint64));
        if (!CopySid(DWORD(sid.size() * sizeof(quint64)), sid.data(), user))
            sid.clear();
    }
    CloseHandle(token);
    return sid;
}

// SYSTEM, the Administrators, or the user this process runs as.
bool isTrusted(PSID sid, const std::vector<quint64> &user)
{
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
            || (!user.empty() && EqualSid(sid, const_cast<quint64 *>(user.data())));
}

} // namespace

Descriptor privateDescriptor(bool folder)
{
    std::vector<quint64> user = processUserSid();
    wchar_t *userText = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(user.data(), &userText))
        return Descriptor();
    const QString ownText = QString::fromWCharArray(userText);
    LocalFree(userText);
    // "OICI": files and folders made inside inherit the same three ACEs.
    const QString flags = folder ? QStringLiteral("OICI") : QString();
    const QString sddl = QStringLiteral("D:P(A;%1;FA;;;SY)(A;%1;FA;;;BA)(A;%1;FA;;;%2)").arg(flags, ownText);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(nativeName(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return Descriptor();
    return Descriptor(descriptor);
}

bool isPrivateDacl(const ACL *dacl)
{
    if (!dacl)
        return false;
    const std::vector<quint64> user = processUserSid();
    if (user.empty())
        return false;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    const DWORD readOnly = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(const_cast<ACL *>(dacl), i, &ace))
            return false;
        switch (static_cast<const ACE_HEADER *>(ace)->AceType) {
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            continue;
        case ACCESS_ALLOWED_ACE_TYPE: {
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
            if (isTrusted(&allowed->SidStart, user))
                continue;
            DWORD rights = allowed->Mask;
            MapGenericMask(&rights, &mapping);
            if (rights & ~readOnly)
                return false;
            continue;
        }
        default:
            return false;
        }
    }
    return true;
}

bool isPrivate(HANDLE handle)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    const bool ours = owner && isTrusted(owner, processUserSid()) && isPrivateDacl(dacl);
    LocalFree(descriptor);
    return ours;
}

HANDLE openRelative(HANDLE parent, const QString &name, ACCESS_MASK access, ULONG share, ULONG options)
{
    // A plain name only: a separator would lead elsewhere, a colon to a stream.
    if (!isPlainName(name))
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(nativeName(name));
    objectName.Length = USHORT(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS result = NtCreateFile(
            &handle, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, share, FILE_OPEN,
            options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return result >= 0 ? handle : INVALID_HANDLE_VALUE;
}

QVector<ListedEntry> listFolder(HANDLE folder)
{
    QVector<ListedEntry> found;
    std::vector<quint64> buffer(8192); // 64 KiB, aligned for the records' 64-bit fields
    const auto bytes = reinterpret_cast<char *>(buffer.data());
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(folder, kind, bytes, DWORD(buffer.size() * sizeof(quint64)));
         kind = FileIdBothDirectoryInfo) {
        for (const char *record = bytes;;) {
            const auto info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(record);
            const QString name = QString::fromWCharArray(info->FileName, int(info->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                found.append({name, info->FileAttributes});
            if (info->NextEntryOffset == 0)
                break;
            record += info->NextEntryOffset;
        }
    }
    return found;
}

QString systemProgram(const QString &name, bool windowsFolder)
{
    wchar_t folder[MAX_PATH];
    const UINT length = windowsFolder ? GetWindowsDirectoryW(folder, MAX_PATH) : GetSystemDirectoryW(folder, MAX_PATH);
    // Without the folder the name alone stays, as before; the system gives it in any real set-up.
    if (length == 0 || length >= MAX_PATH)
        return name;
    return QString::fromWCharArray(folder, int(length)) + QLatin1Char('\\') + name;
}

bool createPrivateFile(const QString &path, const QByteArray &content)
{
    const Descriptor descriptor = privateDescriptor(false);
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // CREATE_NEW: nothing of that name may exist, not even a link or junction.
    const HANDLE file = CreateFileW(nativeName(QDir::toNativeSeparators(path)), GENERIC_WRITE | DELETE, 0, &attributes,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.constData(), DWORD(content.size()), &written, nullptr)
            && written == DWORD(content.size()) && FlushFileBuffers(file);
    if (!ok) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    }
    CloseHandle(file);
    return ok;
}

HANDLE openCheckedFile(const QString &path, const QByteArray &content)
{
    const HANDLE file = CreateFileW(nativeName(QDir::toNativeSeparators(path)), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information)
            && !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
            && information.nNumberOfLinks == 1 && information.nFileSizeHigh == 0
            && information.nFileSizeLow == DWORD(content.size()) && isPrivate(file);
    if (ok) {
        // One byte more than expected is asked for, so that a longer file shows.
        QByteArray read(content.size() + 1, '\0');
        DWORD got = 0;
        ok = ReadFile(file, read.data(), DWORD(read.size()), &got, nullptr) && int(got) == content.size()
                && read.left(int(got)) == content;
    }
    if (!ok) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

} // namespace Security
} // namespace Platform
