# Run by cpack in a cross build (CPACK_PRE_BUILD_SCRIPTS), the package's files
# staged: what they need, as dpkg-shlibdeps finds it from Debian's own
# symbols file of the C library of the package's architecture. The machine's
# dpkg knows no package of that architecture, so CPack's own dpkg-shlibdeps
# run cannot; the library's package comes from tools/debarch (-S: its
# libraries and its DEBIAN/symbols first).
set(work ${CPACK_TOPLEVEL_DIRECTORY}/crossdeps)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
execute_process(COMMAND ${CPACK_EXCHTOOLS_DEBARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} fetch libc6
  OUTPUT_VARIABLE libc6 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-deb -R ${libc6} ${work}/libc6 COMMAND_ERROR_IS_FATAL ANY)
file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
  dpkg-shlibdeps -S${work}/libc6 -O ${programs}
  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found ERROR_VARIABLE said COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "shlibs:Depends=([^\n]*)" line "${found}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "dpkg-shlibdeps gave no dependencies for ${programs}: ${found} ${said}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "CPackDeb: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}: Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
