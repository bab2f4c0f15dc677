# Linux on 32-bit x86 (i386), with Debian's g++-i686-linux-gnu; tests under qemu-i386-static.
set(WEFTOR_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WEFTOR_QEMU qemu-i386-static)
set(WEFTOR_DEBIAN_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
