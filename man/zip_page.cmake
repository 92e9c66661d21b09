# zip_page(<page> <output>): the manual page <page>(1) as the Windows zip
# has it, configured into <output>: its Windows paragraphs in place of the
# Linux ones (the register windows at 1), COM1 ... COM4 the build's ports,
# its NAME line without the builds that talk to boardsim, which
# the zip does not hold (that line holds no request, as mandb reads it), and
# another page named by its program alone: the zip has no man command to
# read "hexout(1)" with, only man\hexout.txt.
# The Windows build renders these; the Linux build's tests check them.
function(zip_page page output)
  string(TIMESTAMP EXCHTOOLS_MAN_DATE "%Y-%m-%d" UTC)
  set(EXCHTOOLS_MAN_WINDOWS 1)
  if(NOT WIN32)
    # The Linux build's tests: the Windows build's own default ports.
    foreach(n 1 2 3 4)
      set(SERCAP_COM${n}_DEVICE COM${n})
    endforeach()
  endif()
  set(in ${PROJECT_SOURCE_DIR}/man/${page}.1.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
  file(READ ${in} text)
  string(REPLACE ", sercap1\\-sim, sercap2\\-sim" "" text "${text}")
  # .BR hexout (1), -> .BR hexout ,
  string(REGEX REPLACE "\n\\.BR ([^ \n]+) \\([1-9]\\)([^\n]*)" "\n.BR \\1 \"\\2\"" text "${text}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
endfunction()
