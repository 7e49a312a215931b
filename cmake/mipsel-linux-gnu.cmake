# 32-bit little-endian MIPS with Debian's g++-mipsel-linux-gnu; tests run
# under qemu-mipsel (Debian's qemu-user). Static unless -DSTROVEK_STATIC=OFF:
# the dynamic executable runs under qemu-mipsel -L /usr/mipsel-linux-gnu.
set(STROVEK_CROSS mipsel-linux-gnu CACHE STRING "Cross toolchain prefix")
set(STROVEK_STATIC ON CACHE BOOL "Link the executable statically")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
