# The part of the mingw-w64 cross builds that both targets share; the
# toolchain file of each (mingw-i686.cmake, mingw-x86_64.cmake) sets
# CMAKE_SYSTEM_PROCESSOR, the triplet MINGW_PREFIX and the Wine runner
# Q4V_WINE_RUNNER first. Everything hangs off the prefix, so another
# mingw-w64 install only needs MINGW_PREFIX changed.
set(CMAKE_SYSTEM_NAME Windows)

set(MINGW_THREAD_SUFFIX "-posix" CACHE STRING "compiler name suffix (thread model)")

set(CMAKE_C_COMPILER   ${MINGW_PREFIX}-gcc${MINGW_THREAD_SUFFIX})
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++${MINGW_THREAD_SUFFIX})
set(CMAKE_RC_COMPILER  ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Static runtime: the exe runs on a bare Windows (and Wine) with no DLLs of ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/${Q4V_WINE_RUNNER})
