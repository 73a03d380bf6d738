# Cross build for 32-bit Windows with mingw-w64: the viewer, the converter,
# the codec and every Win32 test, run under the 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_PREFIX "i686-w64-mingw32" CACHE STRING "mingw-w64 target triplet")
set(Q4V_WINE_RUNNER wine-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
