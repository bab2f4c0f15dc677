# clang with LLVM's C++ library, libc++ 14 (Debian's libc++-14-dev and
# libc++abi-14-dev): the C++ library of macOS, FreeBSD and Android. A native
# build, but Debian's GoogleTest is built for libstdc++, so the tests build
# their own from /usr/src/googletest (see CMakePresets.json).
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
