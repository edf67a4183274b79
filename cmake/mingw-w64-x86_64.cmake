# Cross-builds the Windows programs with Debian's MinGW-w64 (posix thread model: the win32 one
# lacks std::mutex). Every program is linked statically, so each .exe runs with nothing beside
# it and imports only Windows' own DLLs. Tests run under Wine (see tools/windows/run-tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Debian's libz-mingw-w64-dev has a DLL import library beside the static one.
set(ZLIB_USE_STATIC_LIBS ON)
# The file API of Windows takes UTF-16 paths; the programs use the wide (W) functions only.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# Release is optimised as the Linux build's RelWithDebInfo (-O2, not CMake's -O3), without
# debug information: statically linked, the programs with it were ten times their size and
# linking them took much of the build. KIMSET_QUICK_OPTIMISATION (-O1) is added for the code
# that only runs the tests (the test programs, their support, GoogleTest) and for SQLite's
# amalgamation, the largest file: SQLite only plans and steps the statements, the engine
# reads and writes the rows, so -O2 buys the programs little there and costs minutes.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(KIMSET_QUICK_OPTIMISATION -O1)
