# SPDX-License-Identifier: Zlib
# Runs one command and checks its exit status, its output and the files it
# should have written.
#   COMMAND:  the command, a list
#   STATUS:   expected exit status
#   OUTPUT:   regular expression the combined stdout and stderr must match
#   DIR:      optional; removed before the run
#   FILES:    optional list of files (relative to DIR) that must exist after it
#   CONTAINS: optional text every FILES entry ending in .svg must contain
execute_process(COMMAND ${CMAKE_COMMAND} -E rm -rf "${DIR}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT status STREQUAL "${STATUS}")
    message(FATAL_ERROR "exit status ${status}, expected ${STATUS}:\n${all}")
endif()
if(NOT all MATCHES "${OUTPUT}")
    message(FATAL_ERROR "output does not match '${OUTPUT}':\n${all}")
endif()
foreach(file IN LISTS FILES)
    if(NOT EXISTS "${DIR}/${file}")
        message(FATAL_ERROR "${DIR}/${file} was not written")
    endif()
    if(file MATCHES "\\.svg$")
        file(READ "${DIR}/${file}" text)
        if(NOT text MATCHES "${CONTAINS}")
            message(FATAL_ERROR "${DIR}/${file} does not contain '${CONTAINS}'")
        endif()
    endif()
endforeach()
