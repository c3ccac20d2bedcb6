# Writes the header that names the commit a build is made from, run at
# every build: the commit given (KORVAK_COMMIT, for a build from a source
# package without git), else git's word on SOURCE, with "-dirty" where the
# tracked files differ from it; "unknown" without git. The header is only
# rewritten when the commit changed, so an unchanged tree rebuilds nothing.
if(COMMIT STREQUAL "")
  set(COMMIT unknown)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND NOT head STREQUAL "")
      set(COMMIT ${head})
      execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changed RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND NOT changed STREQUAL "")
        set(COMMIT ${COMMIT}-dirty)
      endif()
    endif()
  endif()
endif()
# Only the characters a commit name has: the value goes into a C string
# and a metrics label.
string(REGEX REPLACE "[^0-9A-Za-z._+-]" "" COMMIT "${COMMIT}")
set(text "// Written by cmake/build_commit.cmake at every build.\n#define KORVAK_BUILD_COMMIT \"${COMMIT}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
