# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so std::thread and
# std::mutex work). Programs are linked statically against the GCC runtime, the C++ library and
# winpthreads, so they run on Windows (or under wine) without extra DLLs beside them.
#
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTORELIUM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTORELIUM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTORELIUM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTORELIUM_MINGW_TRIPLE}-windres)

# Only the cross sysroot is searched for libraries, headers and packages; build tools come from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTORELIUM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs built here run under wine when it is installed.
find_program(VANTORELIUM_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VANTORELIUM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTORELIUM_WINE})
endif()
