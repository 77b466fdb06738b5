# Cross-building the Windows DLL with Debian's mingw-w64 toolchain (POSIX
# thread model, so that std::thread and OpenMP work), and running the
# resulting programs under wine64.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SIE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SIE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SIE_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${SIE_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${SIE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine64 (Debian installs it outside PATH).
find_program(SIE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(SIE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SIE_WINE64})
endif()

# OpenMP's runtime is linked into the DLL (no libgomp-1.dll to ship): point
# FindOpenMP at the static archive rather than the import library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
                OUTPUT_VARIABLE SIE_STATIC_LIBGOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
if(EXISTS "${SIE_STATIC_LIBGOMP}")
  set(OpenMP_gomp_LIBRARY "${SIE_STATIC_LIBGOMP}" CACHE FILEPATH "OpenMP runtime (static)")
endif()
