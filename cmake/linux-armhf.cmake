# Linux on 32-bit ARM with hardware floating point (armhf), with Debian's g++-arm-linux-gnueabihf; tests under qemu-arm-static.
set(WEFTOR_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(WEFTOR_QEMU qemu-arm-static)
set(WEFTOR_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
