# Configures this source tree in a scratch folder with a cartridge image:
# - an image whose SHA-256 is not the given one stops the configure step with one line naming both;
# - the matching image configures, and the build's audio microcode digest is the one the running
#   game computes for that image (PROBE writes the image and prints both digests).
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPROBE=... -P rom_constants_configure_test.cmake

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(_rom "${WORK_DIR}/image.z64")
execute_process(COMMAND "${PROBE}" "${_rom}" RESULT_VARIABLE _result OUTPUT_VARIABLE _probe
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _result EQUAL 0 OR NOT _probe MATCHES "^([0-9a-f]+) ([0-9a-f]+)$")
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(FATAL_ERROR "probe failed: ${_result} ${_probe}")
endif()
set(_sha256 "${CMAKE_MATCH_1}")
set(_xxh3 "${CMAKE_MATCH_2}")
set(_failures "")

set(_other "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/mismatch" -G Ninja
                        "-DVANTORELIUM_ROM_IMAGE=${_rom}" "-DVANTORELIUM_ROM_SHA256=${_other}"
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
string(REGEX MATCHALL "[^\n]*VANTORELIUM_ROM_IMAGE[^\n]*" _lines "${_err}")
if(_result EQUAL 0)
  string(APPEND _failures "a mismatching image configured\n")
elseif(NOT _lines MATCHES "^ +VANTORELIUM_ROM_IMAGE [^\n]+/image.z64 has SHA-256 ${_sha256}, but VANTORELIUM_ROM_SHA256 is ${_other}$")
  string(APPEND _failures "mismatch line not found in:\n${_err}\n")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/match" -G Ninja
                        "-DVANTORELIUM_ROM_IMAGE=${_rom}" "-DVANTORELIUM_ROM_SHA256=${_sha256}"
                        -DVANTORELIUM_BUILD_TESTS=OFF
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _result EQUAL 0)
  string(APPEND _failures "the matching image did not configure:\n${_err}\n")
else()
  if(NOT _out MATCHES "VANTORELIUM_AUDIO_UCODE_XXH3 ${_xxh3} \\(from VANTORELIUM_ROM_IMAGE [^\n]*/image.z64\\)")
    string(APPEND _failures "the derived digest ${_xxh3} was not printed:\n${_out}\n")
  endif()
  file(READ "${WORK_DIR}/match/include/vantorelium/build_config.h" _config)
  if(NOT _config MATCHES "kAudioUcodeXxh3 = 0x${_xxh3}ull")
    string(APPEND _failures "build_config.h does not hold 0x${_xxh3}\n")
  endif()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
message(STATUS "mismatch stopped with its line; derived audio microcode digest ${_xxh3}")
