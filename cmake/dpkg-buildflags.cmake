# Toolchain file of the debflags preset: the compiler and linker flags that a
# Debian package build uses (dpkg-buildflags: hardening, optimisation, debug
# information), so the suite is built and tested as its package is.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(var CPPFLAGS CXXFLAGS LDFLAGS)
  # Run in the source folder: the flags map its path away (-ffile-prefix-map).
  execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${var}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
    OUTPUT_VARIABLE deb_${var} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${deb_CPPFLAGS} ${deb_CXXFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${deb_LDFLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${deb_LDFLAGS}")
