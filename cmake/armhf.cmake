# Toolchain file of the armhf preset: the programs for Debian's armhf
# (32-bit ARMv7 with a hardware FPU: a Raspberry Pi 2 or later with a 32-bit
# system), cross-built with g++-arm-linux-gnueabihf; their tests run under
# qemu-arm.
set(DEBIAN_ARCH armhf)
set(GNU_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
