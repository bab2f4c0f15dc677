# Run by cpack for a cross build's .deb (CPACK_PROJECT_CONFIG_FILE): writes
# its Depends from the programs themselves. dpkg-shlibdeps would name the
# cross sysroot's packages (libc6-arm64-cross), which the target's own
# archive does not have.
#
# The programs link the C++ runtime statically, so the C library is all they
# need: every library they load must be one of libc6's, and the version is
# the newest GLIBC_ symbol version they use, which is the version Debian's
# libc6 symbols give for it. Set by the caller: WEFTOR_READELF (the target's
# readelf) and WEFTOR_PROGRAMS (the paths of the installed programs).
cmake_policy(VERSION 3.25)
set(libc6libraries libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1)
set(newest 0)
foreach(program IN LISTS WEFTOR_PROGRAMS)
  execute_process(COMMAND ${WEFTOR_READELF} --wide --dynamic --dyn-syms ${program}
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${WEFTOR_READELF} cannot read ${program}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${listing}")
  foreach(library IN LISTS needed)
    string(REGEX REPLACE "Shared library: \\[(.+)\\]" "\\1" library "${library}")
    if(NOT library IN_LIST libc6libraries AND NOT library MATCHES "^ld-linux.*\\.so\\.[0-9]+$|^ld\\.so\\.1$|^ld64\\.so\\.1$")
      message(FATAL_ERROR "${program} needs ${library}, which is not libc6's: name its package in Depends")
    endif()
  endforeach()
  string(REGEX MATCHALL "@GLIBC_[0-9.]+" versions "${listing}")
  foreach(version IN LISTS versions)
    string(SUBSTRING "${version}" 7 -1 version)
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
endforeach()
if(newest VERSION_EQUAL 0)
  message(FATAL_ERROR "no GLIBC_ symbol version found in ${WEFTOR_PROGRAMS}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
