# Cross build for 64-bit Windows with Debian's MinGW-w64 (scripts/deps-wine.sh).
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The -posix compilers are required: the default (win32 thread model) g++ 12
# has no std::thread, std::mutex or std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: without -static it needs libstdc++-6.dll,
# libgcc_s_seh-1.dll and libwinpthread-1.dll beside it, and under Wine with
# WINEDEBUG=-all it then exits with 53 and no message.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables run under Wine (CTest and gtest_discover_tests use this);
# scripts/wine-env.sh prepares the prefix they run in.
find_program(PALISOR_WINE NAMES wine)
if(PALISOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PALISOR_WINE})
endif()
