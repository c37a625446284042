# The product: 32-bit Windows, built with mingw-w64.
set(TESSEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The DLL check reads how every object was compiled.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
# The test programs run under 32-bit Wine (see the top CMakeLists.txt).
set(TESSEL_WINE /usr/lib/wine/wine)
set(TESSEL_WINE_ARCH win32)
