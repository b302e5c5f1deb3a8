# Installs the build into a scratch prefix and begins a journal with what was
# installed, as a new user would: the starter counter file copied into a
# directory of their own, a colour, then journal.
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/journal bin/colorset share/journal/VORNEK.DAT share/man/man1/journal.1 share/man/man1/colorset.1)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ "${prefix}/share/journal/VORNEK.DAT" starter HEX)
if(NOT starter STREQUAL "310d0a")
  message(FATAL_ERROR "the starter counter file should hold 1 and CR LF, holds ${starter}")
endif()

set(home "${prefix}/my-journal")
file(MAKE_DIRECTORY "${home}")
file(COPY "${prefix}/share/journal/VORNEK.DAT" DESTINATION "${home}")
execute_process(COMMAND sh -c "echo 14 | '${prefix}/bin/colorset'" WORKING_DIRECTORY "${home}"
                RESULT_VARIABLE status OUTPUT_QUIET)
execute_process(COMMAND "${prefix}/bin/journal" WORKING_DIRECTORY "${home}"
                RESULT_VARIABLE status OUTPUT_VARIABLE shown)
if(NOT status EQUAL 0 OR NOT shown MATCHES "PERSONAL JOURNAL" OR NOT shown MATCHES "DATE:")
  message(FATAL_ERROR "the first run did not show entry 1 (status ${status}):\n${shown}")
endif()
file(READ "${home}/VORNEK.DAT" counter HEX)
file(READ "${home}/VORNEK2.DAT" colour HEX)
if(NOT counter STREQUAL "320d0a" OR NOT colour STREQUAL "31340d0a")
  message(FATAL_ERROR "after the first run: counter ${counter}, colour ${colour}")
endif()
file(REMOVE_RECURSE "${prefix}")
