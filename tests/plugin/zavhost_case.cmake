# SPDX-License-Identifier: Zlib
# One run of zavhost under the emulator, with its expectations:
#   cmake -DEMULATOR=a|b -DZAVHOST=exe -DARGS=x|y|z [-DSTDIN=file] [-DSTDOUT=file]
#         [-DEXPECT_EXIT=0|failure|usage] [-DEXPECT_STDOUT=regex] [-DEXPECT_STDERR=regex]
#         [-DOUTPUT=file -DEXPECTED=file] [-DABSENT=file] [-DPREPARE_PARTIAL=file]
#         -P zavhost_case.cmake
# Lists are separated by '|'. OUTPUT must equal EXPECTED byte for byte; ABSENT
# must not exist after the run (an output a failed run must not leave).
# PREPARE_PARTIAL writes a file of 30 bytes, not a whole 28-byte frame;
# PREPARE_HEADER=file|TAG one of 56 bytes (two whole frames) that begins as an
# audio file of that header (RIFF, RF64, FORM) does.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" arguments "${ARGS}")

if(DEFINED PREPARE_PARTIAL)
    file(WRITE ${PREPARE_PARTIAL} "abcdefghijklmnopqrstuvwxyz0123")
endif()
if(DEFINED PREPARE_HEADER)
    string(REPLACE "|" ";" header "${PREPARE_HEADER}")
    list(GET header 0 header_file)
    list(GET header 1 header_tag)
    file(WRITE ${header_file} "${header_tag}0000WAVEfmt 0123456789abcdefghijklmnopqrstuvwxyzABCD")
endif()
if(DEFINED ABSENT)
    file(REMOVE ${ABSENT})
endif()
if(DEFINED OUTPUT)
    file(REMOVE ${OUTPUT})
endif()

set(redirect)
if(DEFINED STDIN)
    list(APPEND redirect INPUT_FILE ${STDIN})
endif()
if(DEFINED STDOUT)
    list(APPEND redirect OUTPUT_FILE ${STDOUT})
else()
    list(APPEND redirect OUTPUT_VARIABLE out)
endif()
execute_process(COMMAND ${emulator} ${ZAVHOST} ${arguments}
    ${redirect} ERROR_VARIABLE err RESULT_VARIABLE status)
message(STATUS "zavhost ${arguments}: exit ${status}\nstdout: ${out}\nstderr: ${err}")

if(NOT DEFINED EXPECT_EXIT)
    set(EXPECT_EXIT 0)
endif()
if(EXPECT_EXIT STREQUAL "failure")
    set(EXPECT_EXIT 1)
elseif(EXPECT_EXIT STREQUAL "usage")
    set(EXPECT_EXIT 2)
endif()
if(NOT status STREQUAL EXPECT_EXIT)
    message(FATAL_ERROR "exit status ${status}, expected ${EXPECT_EXIT}")
endif()
if(DEFINED EXPECT_STDOUT AND NOT out MATCHES "${EXPECT_STDOUT}")
    message(FATAL_ERROR "standard output does not match '${EXPECT_STDOUT}'")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
    message(FATAL_ERROR "standard error does not match '${EXPECT_STDERR}'")
endif()
if(DEFINED OUTPUT)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}")
    endif()
endif()
if(DEFINED ABSENT AND EXISTS ${ABSENT})
    message(FATAL_ERROR "${ABSENT} exists after a failed run")
endif()
