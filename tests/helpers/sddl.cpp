// A path's owner and DACL as Windows keeps them, in SDDL:
//   sddl PATH...
// prints one line a path, "O:BAD:P(A;OICI;FA;;;SY)..." or "? PATH" when its
// descriptor could not be read, and ends with status 0 when every path was
// read, 1 otherwise;
//   sddl --set TEXT PATH
// gives PATH the DACL of the SDDL TEXT ("D:P(...)" protected, "D:(...)"
// under what it inherits), and ends with status 0 when it did, 1 otherwise.
// Status 2 on wrong use.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>

namespace {

int show(int count, wchar_t *paths[])
{
    int status = 0;
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    for (int i = 0; i < count; ++i) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        wchar_t *text = nullptr;
        if (GetNamedSecurityInfoW(paths[i], SE_FILE_OBJECT, wanted, nullptr, nullptr, nullptr, nullptr, &descriptor)
                    == ERROR_SUCCESS
            && ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, wanted, &text,
                                                                    nullptr)) {
            std::wprintf(L"%ls\n", text);
        } else {
            std::wprintf(L"? %ls\n", paths[i]);
            status = 1;
        }
        LocalFree(text);
        LocalFree(descriptor);
    }
    return status;
}

int set(const wchar_t *text, wchar_t *path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
        return 1;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool ok = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present
            && GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (ok) {
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION
                | (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                               : UNPROTECTED_DACL_SECURITY_INFORMATION);
        ok = SetNamedSecurityInfoW(path, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    LocalFree(descriptor);
    return ok ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc == 4 && std::wcscmp(argv[1], L"--set") == 0)
        return set(argv[2], argv[3]);
    if (argc < 2 || std::wcscmp(argv[1], L"--set") == 0) {
        std::fputs("usage: sddl PATH... | sddl --set TEXT PATH\n", stderr);
        return 2;
    }
    return show(argc - 1, argv + 1);
}
