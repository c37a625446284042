# The product: 32-bit Windows, built with mingw-w64.
set(TESSEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The DLL check reads how every object was compiled.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
# The test programs run under 32-bit Wine (see the top CMakeLists.txt).
set(TESSEL_WINE /usr/lib/wine/wine)
set(TESSEL_WINE_ARCH win32)
# Every processor that runs a Windows still in use has SSE2, so the product
# may require it: the decoders then move and shift 64-bit words and scan
# chunks sixteen bytes at a compare, as the x86-64 build does, and floating
# point stays out of the x87 unit. The DLLs need a Pentium 4 or Athlon 64
# or later (see the README).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
