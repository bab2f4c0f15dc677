# Linux on 64-bit big-endian IBM Z (s390x), with Debian's g++-s390x-linux-gnu; tests under qemu-s390x-static.
set(WEFTOR_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(WEFTOR_QEMU qemu-s390x-static)
set(WEFTOR_DEBIAN_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
