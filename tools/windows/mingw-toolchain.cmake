# Cross-compiling Vorlen for 64-bit Windows with Debian's MinGW-w64 (posix threads, for
# std::thread). VORLEN_MINGW_PREFIX names the folder tools/windows/deps.sh built the
# libraries into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VORLEN_MINGW_PREFIX)
  set(VORLEN_MINGW_PREFIX "$ENV{VORLEN_MINGW_PREFIX}")
endif()
set(VORLEN_MINGW_PREFIX "${VORLEN_MINGW_PREFIX}" CACHE PATH "The MinGW libraries of tools/windows/deps.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLEN_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VORLEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VORLEN_MINGW_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# pkg-config's paths are the prefix's own; no sysroot to prepend.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Tests run through Wine (tools/windows/test.sh finds it and sets VORLEN_WINE).
if(DEFINED ENV{VORLEN_WINE})
  set(CMAKE_CROSSCOMPILING_EMULATOR "$ENV{VORLEN_WINE}")
endif()
