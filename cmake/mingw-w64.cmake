# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, so the
# C++ standard library's threads and mutexes are there), programs linked statically so they
# need no DLL beyond the system's. Built programs run on this machine through Wine.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(COPPER_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${COPPER_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${COPPER_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${COPPER_MINGW}-windres)
set(CMAKE_AR ${COPPER_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${COPPER_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${COPPER_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")  # no symbol table in the programs handed out

# Tests, test discovery and the build's own tools (songc) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
