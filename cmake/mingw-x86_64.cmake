# Cross build for 64-bit Windows with mingw-w64: the codec for 64-bit
# programs (Explorer among them) and its tests, run under wine64 in a
# 64-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_PREFIX "x86_64-w64-mingw32" CACHE STRING "mingw-w64 target triplet")
set(Q4V_WINE_RUNNER wine64-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
