# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 (POSIX threads)
# against the static Qt that tools/windows/build-qt.sh builds; pass its prefix as
# -DCMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LOOMI_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LOOMI_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LOOMI_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LOOMI_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LOOMI_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# MinGW's own libraries first; then the absolute folders that static Qt
# names for what it links in (OpenSSL's, in the cache outside the clone).
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# CTest runs the Windows test programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# One self-contained file a program: no libstdc++, libgcc or winpthread DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# For size, as Qt for Windows is built: every function and datum in a
# section of its own, and the linker drops those nothing uses.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s -Wl,--gc-sections")
