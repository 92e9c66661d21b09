# Toolchain file of the arm64 preset: the programs for Debian's arm64 (a
# Raspberry Pi 3, 4 or 5 with a 64-bit system, an ARM laptop), cross-built
# with g++-aarch64-linux-gnu; their tests run under qemu-aarch64.
set(DEBIAN_ARCH arm64)
set(GNU_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
