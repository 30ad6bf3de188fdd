#ifndef PLATFORM_LIBRARYSEARCH_H
#define PLATFORM_LIBRARYSEARCH_H

namespace Platform {

// Makes every library the program loads by name come from the system's own
// folder alone, never from the program's folder or the working folder,
// where other users may put one beside an elevated program (Qt loads
// secur32.dll by name when a proxy asks for NTLM). First thing in main().
void restrictLibrarySearch();

} // namespace Platform

#endif // PLATFORM_LIBRARYSEARCH_H
