# Static build against musl (Debian's musl-tools) with the host's gcc and g++:
#
#   cmake -S . -B build-musl -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake
#
# The C side is musl-gcc's: its specs file replaces the C headers, start files
# and C library with musl's. The C++ side is g++'s own headers only (<span>,
# <string_view>, <array>, type traits), used header-only: the product has no
# exceptions, RTTI or iostreams, so nothing of libstdc++ is linked; the link is
# made by gcc, which puts no libstdc++ on the line at all. libgcc comes as
# always. The test programs need the whole C++ library, so this build makes the
# executable only; the behaviour tests of a normal build run on it:
#
#   STROVEK_EXE=$PWD/build-musl/strovek ctest --test-dir build -L behaviour
execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE _host OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND gcc -dumpversion OUTPUT_VARIABLE _gcc_major OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "-linux-gnu" "-linux-musl" _musl_triplet "${_host}")
set(STROVEK_MUSL_SPECS /usr/lib/${_musl_triplet}/musl-gcc.specs CACHE FILEPATH "musl-gcc's specs file")
if(NOT EXISTS ${STROVEK_MUSL_SPECS})
  message(FATAL_ERROR "musl.cmake: no ${STROVEK_MUSL_SPECS} (Debian package musl-tools)")
endif()

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-specs=${STROVEK_MUSL_SPECS}")
# libstdc++'s configuration header for this host asks __GLIBC_PREREQ about
# glibc features of the thread and math parts; musl is no glibc of any version.
set(CMAKE_CXX_FLAGS_INIT "-specs=${STROVEK_MUSL_SPECS} -isystem /usr/include/c++/${_gcc_major} -isystem /usr/include/${_host}/c++/${_gcc_major} '-D__GLIBC_PREREQ(major,minor)=0'")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CXX_LINK_EXECUTABLE
  "gcc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(STROVEK_STATIC ON CACHE BOOL "Link the executable statically")
set(STROVEK_TESTS OFF CACHE BOOL "Build the test suite")
set(STROVEK_OWN_ALLOCATOR ON CACHE BOOL "Replace the C library's malloc in the executable by our own")
set(STROVEK_OWN_TIME_ZONE ON CACHE BOOL "Read TZ and zone files with our own code instead of localtime_r")
set(STROVEK_OWN_FORMATTER ON CACHE BOOL "Format text with our own code instead of vsnprintf")
