// A library a local user puts beside an elevated program under a system
// library's name (built as secur32.dll): loaded, it says so by making the
// file that LOOMI_PLANTED_MARKER names.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH];
    if (GetEnvironmentVariableW(L"LOOMI_PLANTED_MARKER", marker, MAX_PATH) - 1 < MAX_PATH - 1) {
        const HANDLE file =
                CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return TRUE;
}
