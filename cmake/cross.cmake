# Cross build with any GCC toolchain, chosen by cache variables:
#   STROVEK_CROSS     the tools' prefix without the trailing dash: a triplet on
#                     the PATH (mipsel-linux-gnu, for <prefix>-gcc and
#                     <prefix>-g++) or a path (/opt/tc/bin/mipsel-openwrt-linux-musl)
#   STROVEK_SYSROOT   optional: the target's root file system with its C
#                     library; given to the compiler as --sysroot and to qemu
#                     as -L. Without it the compiler uses its built-in one, and
#                     qemu gets /usr/<triplet> when that exists (Debian's cross
#                     packages keep the target libraries there).
#   STROVEK_EMULATOR  optional: how to run target programs for the tests;
#                     default qemu-<arch> -L <root>, with <arch> from the prefix.
# Static or dynamic linking is the project's STROVEK_STATIC option.
#
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake \
#         -DSTROVEK_CROSS=arm-linux-gnueabihf
set(STROVEK_CROSS "${STROVEK_CROSS}" CACHE STRING "Cross toolchain prefix, e.g. mipsel-linux-gnu")
set(STROVEK_SYSROOT "${STROVEK_SYSROOT}" CACHE PATH "Target root file system (optional)")
set(STROVEK_EMULATOR "${STROVEK_EMULATOR}" CACHE STRING "Runs target programs for the tests (optional)")
if(NOT STROVEK_CROSS)
  message(FATAL_ERROR "cross.cmake: give the toolchain prefix, e.g. -DSTROVEK_CROSS=mipsel-linux-gnu")
endif()
# try_compile projects read this file again and need the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STROVEK_CROSS STROVEK_SYSROOT STROVEK_EMULATOR)

get_filename_component(_triplet "${STROVEK_CROSS}" NAME)
string(REGEX REPLACE "-.*" "" _arch "${_triplet}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_arch})
set(CMAKE_C_COMPILER ${STROVEK_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${STROVEK_CROSS}-g++)

if(STROVEK_SYSROOT)
  set(CMAKE_SYSROOT ${STROVEK_SYSROOT})
  set(_target_root ${STROVEK_SYSROOT})
elseif(EXISTS /usr/${_triplet})
  set(_target_root /usr/${_triplet})
endif()
if(_target_root)
  set(CMAKE_FIND_ROOT_PATH ${_target_root})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(STROVEK_EMULATOR)
  separate_arguments(CMAKE_CROSSCOMPILING_EMULATOR UNIX_COMMAND "${STROVEK_EMULATOR}")
else()
  # qemu-user names its programs after the architecture, not every triplet's
  # first word.
  if(_arch MATCHES "^arm(eb)?")
    set(_qemu_arch arm${CMAKE_MATCH_1})
  elseif(_arch MATCHES "^i[3-6]86$")
    set(_qemu_arch i386)
  elseif(_arch MATCHES "^powerpc(64)?(le)?$")
    set(_qemu_arch ppc${CMAKE_MATCH_1}${CMAKE_MATCH_2})
  else()
    set(_qemu_arch ${_arch})
  endif()
  # -L also serves a static executable, which never asks for the root.
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${_qemu_arch})
  if(_target_root)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${_target_root})
  endif()
endif()
