# Cross-building for Windows x64 with Debian's MinGW-w64 compilers (the POSIX
# thread model, so std::thread and std::mutex work). Used by the `windows`
# preset and by tools/deps/windows-deps.sh for the libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNU_MINGW_TRIPLE}-windres)
# Libraries and headers come from the cross-built prefix and the MinGW
# sysroot only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNU_MINGW_TRIPLE} ${VARNU_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests built for Windows run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
