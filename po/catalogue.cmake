# The catalogue's steps, run as cmake -P po/catalogue.cmake with -DSTEP=:
#   compile  msgfmt --check IN into OUT; any word msgfmt says fails it, a
#            warning as much as an error (the build prints no warning)
#   pot      the template of every text the sources look up, OUT, made by
#            xgettext from the files listed in FILES (relative to SOURCE)
#   check    the template made anew into OUT, and IN (ru.po) held against
#            it: a text the sources look up that IN lacks, leaves
#            untranslated or marks fuzzy, and a text of IN that no source
#            looks up any more, each fail it, named; and so does a
#            character of IN that KOI8-R or code page 866 lacks (a dash, a
#            quotation mark of its own): a terminal in KOI8-R and the
#            Windows console get every text whole
# XGETTEXT, MSGFMT, MSGCMP and MSGCONV are the tools; VERSION the project's.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\n${out}${err}")
  endif()
endfunction()

if(STEP STREQUAL "compile")
  run(${MSGFMT} --check -o ${OUT} ${IN})
  return()
endif()

# The reasons' functions and where their text stands (common/why.h,
# common/intl.h): why(name, reason), whyErrno(name, err, hint),
# whyStatus(status, kept), tr(text), trn(one, many, n), N_(text). Only
# these: the programs' own Russian texts are no message ids.
run(${XGETTEXT} --from-code=UTF-8 --language=C++ --keyword --keyword=why:2 --keyword=whyErrno:3 --keyword=whyStatus:2 --keyword=tr
  --keyword=trn:1,2 --keyword=N_ --package-name=exchtools --package-version=${VERSION}
  "--copyright-holder=the exchtools authors" --msgid-bugs-address=exchtools@example.org
  --directory=${SOURCE} --files-from=${FILES} -o ${OUT})
if(STEP STREQUAL "pot")
  return()
endif()

# Each text of the template translated in IN; then each text of IN in the
# template (untranslated there, as a template's all are).
run(${MSGCMP} ${IN} ${OUT})
run(${MSGCMP} --use-untranslated ${OUT} ${IN})
foreach(set KOI8-R CP866)
  run(${MSGCONV} --to-code=${set} -o ${OUT}.${set} ${IN})
endforeach()
