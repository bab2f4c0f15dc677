# What every Linux cross build shares; the per-target files (linux-*.cmake)
# set WEFTOR_TRIPLE (the GNU triple of Debian's cross compiler),
# CMAKE_SYSTEM_PROCESSOR, WEFTOR_QEMU (the qemu-user program for it) and
# WEFTOR_DEBIAN_ARCHITECTURE, then include this file.
#
# The compilers come from Debian's g++-<triple> packages and the target's C
# library from their sysroot /usr/<triple>; the tests run the programs with
# qemu-user (qemu-user-static), started directly, so binfmt is not needed.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${WEFTOR_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${WEFTOR_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${WEFTOR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and the end-to-end scripts run every program through this; -L lets
# the dynamic loader and libc be found in the sysroot.
find_program(WEFTOR_QEMU_PROGRAM ${WEFTOR_QEMU})
if(WEFTOR_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WEFTOR_QEMU_PROGRAM} -L /usr/${WEFTOR_TRIPLE})
endif()
