# Linux on 64-bit ARM (arm64), with Debian's g++-aarch64-linux-gnu; tests under qemu-aarch64-static.
set(WEFTOR_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WEFTOR_QEMU qemu-aarch64-static)
set(WEFTOR_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
