// Stands in for Windows' tasklist.exe in the Wine test prefixes, since
// Wine's own lists no process: lists the running processes through the
// Toolhelp API, which Wine implements, in tasklist's own table, filtered as
//   tasklist [/fi "imagename eq NAME"]
// filters it (the name compared without regard to case).

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The image name of a filter "imagename eq NAME", or empty for another filter.
std::string imageFilter(const char *filter)
{
    const char prefix[] = "imagename eq ";
    const size_t length = sizeof prefix - 1;
    if (_strnicmp(filter, prefix, length) != 0)
        return std::string();
    return std::string(filter + length);
}

} // namespace

int main(int argc, char *argv[])
{
    std::string image;
    for (int i = 1; i + 1 < argc; ++i) {
        if (_stricmp(argv[i], "/fi") == 0 || _stricmp(argv[i], "-fi") == 0)
            image = imageFilter(argv[++i]);
    }

    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::fputs("ERROR: The process list is not available.\r\n", stderr);
        return 1;
    }
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    bool any = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (!image.empty() && _stricmp(entry.szExeFile, image.c_str()) != 0)
            continue;
        if (!any) {
            std::fputs("\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
                       "========================= ======== ================ =========== ============\r\n",
                       stdout);
            any = true;
        }
        std::printf("%-25.25s %8lu %-16s %11d %12s\r\n", entry.szExeFile,
                    static_cast<unsigned long>(entry.th32ProcessID), "Console", 1, "0 K");
    }
    CloseHandle(snapshot);
    if (!any)
        std::fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
    return 0;
}
