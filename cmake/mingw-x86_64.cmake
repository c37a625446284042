# 64-bit Windows: the DLLs for 64-bit viewers, and the tests against the
# real services under Wine.
set(TESSEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The test programs run under 64-bit Wine (see the top CMakeLists.txt).
set(TESSEL_WINE /usr/lib/wine/wine64)
set(TESSEL_WINE_ARCH win64)
