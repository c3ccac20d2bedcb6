# Cross build for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64). The posix thread variant of the compiler is the one
# whose C++ library has std::thread; every runtime library is linked in, so
# the .exe files run without any DLL beside them. Programs built here run
# under Wine when CMake or CTest needs to start one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVAK_MINGW x86_64-w64-mingw32)
find_program(KORVAK_MINGW_CXX NAMES ${KORVAK_MINGW}-g++-posix ${KORVAK_MINGW}-g++ REQUIRED)
find_program(KORVAK_MINGW_CC NAMES ${KORVAK_MINGW}-gcc-posix ${KORVAK_MINGW}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${KORVAK_MINGW_CXX})
set(CMAKE_C_COMPILER ${KORVAK_MINGW_CC})
set(CMAKE_RC_COMPILER ${KORVAK_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVAK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian keeps the 64-bit loader out of PATH; calling it directly also
# skips the wrapper's advice to install the 32-bit half.
find_program(KORVAK_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(KORVAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVAK_WINE})
endif()
