# What the toolchain files of Debian's other architectures share (arm64.cmake,
# armhf.cmake set DEBIAN_ARCH, GNU_TRIPLET and CMAKE_SYSTEM_PROCESSOR first):
# Debian's cross-compiler g++-<triplet>, Debian's flags for that
# architecture (dpkg-buildflags, as the debflags preset has them for the
# machine's own), and the emulator its tests and its build's own programs
# run under (tools/emulate: Debian's qemu-user, on Debian's C library of that
# architecture, tools/debarch, which fetches it once).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${GNU_TRIPLET}-g++)
# (GoogleTest has C among its languages.)
set(CMAKE_C_COMPILER ${GNU_TRIPLET}-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/${GNU_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{DEB_HOST_ARCH} ${DEBIAN_ARCH})
include(${CMAKE_CURRENT_LIST_DIR}/dpkg-buildflags.cmake)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH DEBIAN_TOOLS)
string(APPEND DEBIAN_TOOLS /tools)
execute_process(COMMAND ${DEBIAN_TOOLS}/debarch ${DEBIAN_ARCH} root
  OUTPUT_VARIABLE DEBIAN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DEBIAN_TOOLS}/emulate ${DEBIAN_ARCH} ${DEBIAN_ROOT})
