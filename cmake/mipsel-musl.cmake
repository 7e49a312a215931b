# The board's build: a static 32-bit little-endian MIPS executable against
# musl, with Debian's g++-mipsel-linux-gnu and musl-dev:mipsel:
#
#   cmake -S . -B build-mips-musl -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-musl.cmake
#
# As in musl.cmake, the C side is musl's (headers, start files and C library,
# through the specs file of musl-dev:mipsel) and the C++ side is the cross
# g++'s headers only; the link is made by gcc, so nothing of libstdc++ is on
# the line. The test programs need the whole C++ library, so this build makes
# the executable only; the behaviour tests of the static glibc MIPS build
# (cmake/mipsel-linux-gnu.cmake) run on it under qemu-mipsel:
#
#   STROVEK_EXE=$PWD/build-mips-musl/strovek STROVEK_EMULATOR=qemu-mipsel \
#     ctest --test-dir build-mips -L behaviour
set(STROVEK_CROSS mipsel-linux-gnu CACHE STRING "Cross toolchain prefix")
set(STROVEK_STATIC ON CACHE BOOL "Link the executable statically")
set(STROVEK_TESTS OFF CACHE BOOL "Build the test suite")
set(STROVEK_OWN_ALLOCATOR ON CACHE BOOL "Replace the C library's malloc in the executable by our own")
set(STROVEK_OWN_TIME_ZONE ON CACHE BOOL "Read TZ and zone files with our own code instead of localtime_r")
set(STROVEK_OWN_FORMATTER ON CACHE BOOL "Format text with our own code instead of vsnprintf")
set(STROVEK_MUSL_SPECS /usr/lib/mipsel-linux-musl/musl-gcc.specs CACHE FILEPATH "musl-gcc's specs file for MIPS")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STROVEK_MUSL_SPECS)
if(NOT EXISTS ${STROVEK_MUSL_SPECS})
  message(FATAL_ERROR "mipsel-musl.cmake: no ${STROVEK_MUSL_SPECS} (Debian package musl-dev:mipsel)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

execute_process(COMMAND ${STROVEK_CROSS}-gcc -dumpversion OUTPUT_VARIABLE _gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_cxx_headers /usr/${STROVEK_CROSS}/include/c++/${_gcc_major})
set(CMAKE_C_FLAGS_INIT "-specs=${STROVEK_MUSL_SPECS}")
# libstdc++'s configuration header asks __GLIBC_PREREQ about glibc features of
# the thread and math parts; musl is no glibc of any version.
set(CMAKE_CXX_FLAGS_INIT "-specs=${STROVEK_MUSL_SPECS} -isystem ${_cxx_headers} -isystem ${_cxx_headers}/${STROVEK_CROSS} '-D__GLIBC_PREREQ(major,minor)=0'")
# The data segment follows the code in the file instead of starting on a page
# of its own there (the loader maps its first page from the same file page as
# the code's last, privately): up to 4 KB less file, the same memory. The
# static executable has no read-only-after-relocation part whose page
# alignment this would spoil.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,-z,common-page-size=16")
set(CMAKE_CXX_LINK_EXECUTABLE
  "${STROVEK_CROSS}-gcc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
