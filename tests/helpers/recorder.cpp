// Stands in, under Wine, for a program that the programs under test start
// (the client, icacls): appends one line to NAME.log beside itself, NAME
// being its own file name, holding its arguments in UTF-8 separated by
// "|", and ends with status 0; with "--stay" as its first argument, only
// after ten minutes, or when it is ended.

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    if (!out.empty())
        out.pop_back(); // the terminating zero
    return out;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string line;
    for (int i = 1; i < count; ++i)
        line += (i > 1 ? "|" : "") + utf8(arguments[i]);
    line += "\n";

    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return 1;
    const std::wstring log = std::wstring(self) + L".log";
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
    const bool stay = count > 1 && std::wstring(arguments[1]) == L"--stay";
    LocalFree(arguments);
    if (stay)
        Sleep(10 * 60 * 1000);
    return 0;
}
