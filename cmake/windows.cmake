# The Windows build (MinGW-w64, see tools/windows/): one static vorlen.exe that needs only
# Windows' own DLLs, without the Qt window.

# GDSII files over 2 GB: MinGW's off_t is 32 bits without this.
add_compile_definitions(_FILE_OFFSET_BITS=64 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# GLEW is linked in: every file that includes its header (tests too) must know.
add_compile_definitions(GLEW_STATIC GLEW_NO_GLU)
# M_PI and its kin, which glibc gives C++ programs by default.
add_compile_definitions(_USE_MATH_DEFINES)
# The C and C++ runtimes and winpthreads linked in, so that the program runs from any folder.
add_link_options(-static -static-libgcc -static-libstdc++)
# MinGW's fortified string functions (used by Cairo) live in libssp.
link_libraries(ssp)

set(ZLIB_USE_STATIC_LIBS ON)
# Static libraries only, also for what pkg-config names (-lz would find MinGW's libz.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(VORLEN_GUI OFF CACHE BOOL "" FORCE)
set(VORLEN_BENCH OFF CACHE BOOL "" FORCE)

# Header-only libraries from the prefix (linked to the Linux packages' headers there).
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VORLEN_MINGW_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VORLEN_MINGW_PREFIX}/include")
add_library(TinyGLTF::TinyGLTF STATIC IMPORTED)
set_target_properties(TinyGLTF::TinyGLTF PROPERTIES
  IMPORTED_LOCATION "${VORLEN_MINGW_PREFIX}/lib/libtinygltf.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VORLEN_MINGW_PREFIX}/include")

# vorlen.exe at the top of the build folder, its data folder beside it as in the zip.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
