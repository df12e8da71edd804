# Passes only when a benchmark program asked to report an error reports it the way every benchmark
# entry's rule catches: a line of ENTRY with PATTERN in its output, and the program ended by itself
# with status 0, so that its entry fails on that line alone (a crash, a signal or a sanitizer's
# report fails this check).
#   cmake -DPROGRAM=... -DENTRY=... -DPATTERN=... [-DARGS=...] -P benchmark_error_check.cmake
execute_process(COMMAND "${PROGRAM}" ${ARGS} RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message("${_out}${_err}")
if(NOT _result STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} did not end by itself with status 0: ${_result}")
endif()
if(NOT _out MATCHES "${ENTRY}[^\n]*${PATTERN}")
  message(FATAL_ERROR "${PROGRAM} printed no line of ${ENTRY} with \"${PATTERN}\"")
endif()
