# Configures this source tree in a scratch folder with a cartridge image:
# - an image whose SHA-256 is not the given one stops the configure step with one line naming both;
# - the matching image configures, and the build's audio microcode digest is the one the running
#   game computes for that image (PROBE writes the image and prints both digests); the prompt image
#   and font digests are left to the build step that takes them from the image, whose warnings
#   are printed again once the game has linked.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -DWORK_DIR=... -DPROBE=...
#         -P rom_constants_configure_test.cmake
# The scratch configures start from what BUILD_DIR's configure found (its cache: the compilers, the
# interpreter, the libraries, the project's options; its compiler detection files), as a second
# configure of a build folder does: finding them again (the compilers' detection, the Python
# interpreter's queries) is most of a configure's time and not what is tested here. The cartridge
# constants are never taken from BUILD_DIR: each configure sets them on its command line.

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The initial cache: every entry of BUILD_DIR's cache but the folder's own bookkeeping (CMake's
# internal CMAKE_* entries other than check results, the project's STATIC entries) and the cartridge
# constants and test switch the configures below set themselves.
file(STRINGS "${BUILD_DIR}/CMakeCache.txt" _entries REGEX "^[A-Za-z_][^:=]*:[A-Z]+=")
set(_initial_cache "${WORK_DIR}/initial-cache.cmake")
set(_seeded "")
foreach(_entry IN LISTS _entries)
  string(REGEX MATCH "^([^:=]+):([A-Z]+)=(.*)$" _ "${_entry}")
  set(_name "${CMAKE_MATCH_1}")
  set(_type "${CMAKE_MATCH_2}")
  set(_value "${CMAKE_MATCH_3}")
  if(_type STREQUAL "STATIC"
     OR (_type STREQUAL "INTERNAL" AND _name MATCHES "^CMAKE_" AND NOT _name MATCHES "^CMAKE_(HAVE|LIB)_")
     OR _name MATCHES "^VANTORELIUM_(ROM_IMAGE|ROM_SHA256|AUDIO_UCODE_XXH3|BUILD_TESTS)$")
    continue()
  endif()
  if(_type STREQUAL "UNINITIALIZED")
    set(_type STRING)
  endif()
  string(APPEND _seeded "set(${_name} [==[${_value}]==] CACHE ${_type} \"\")\n")
endforeach()
# Each scratch folder gets the build's compiler detection files when this CMake wrote them; the
# cache entry that says they are there keeps CMake from detecting and testing the compilers again.
file(GLOB _detected "${BUILD_DIR}/CMakeFiles/${CMAKE_VERSION}/CMake*.cmake")
if(_detected)
  string(APPEND _seeded "set(CMAKE_PLATFORM_INFO_INITIALIZED 1 CACHE INTERNAL \"\")\n")
endif()
file(WRITE "${_initial_cache}" "${_seeded}")
function(_seed_folder folder)
  if(_detected)
    file(COPY ${_detected} DESTINATION "${folder}/CMakeFiles/${CMAKE_VERSION}")
  endif()
endfunction()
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
_seed_folder("${WORK_DIR}/mismatch")
execute_process(COMMAND "${CMAKE_COMMAND}" -C "${_initial_cache}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/mismatch"
                        -G "${GENERATOR}" "-DVANTORELIUM_ROM_IMAGE=${_rom}" "-DVANTORELIUM_ROM_SHA256=${_other}"
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
string(REGEX MATCHALL "[^\n]*VANTORELIUM_ROM_IMAGE[^\n]*" _lines "${_err}")
if(_result EQUAL 0)
  string(APPEND _failures "a mismatching image configured\n")
elseif(NOT _lines MATCHES "^ +VANTORELIUM_ROM_IMAGE [^\n]+/image.z64 has SHA-256 ${_sha256}, but VANTORELIUM_ROM_SHA256 is ${_other}$")
  string(APPEND _failures "mismatch line not found in:\n${_err}\n")
endif()

_seed_folder("${WORK_DIR}/match")
execute_process(COMMAND "${CMAKE_COMMAND}" -C "${_initial_cache}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/match"
                        -G "${GENERATOR}" "-DVANTORELIUM_ROM_IMAGE=${_rom}" "-DVANTORELIUM_ROM_SHA256=${_sha256}"
                        -DVANTORELIUM_BUILD_TESTS=OFF
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _result EQUAL 0)
  string(APPEND _failures "the matching image did not configure:\n${_err}\n")
else()
  if(NOT _out MATCHES "VANTORELIUM_AUDIO_UCODE_XXH3 ${_xxh3} \\(from VANTORELIUM_ROM_IMAGE [^\n]*/image.z64\\)")
    string(APPEND _failures "the derived digest ${_xxh3} was not printed:\n${_out}\n")
  endif()
  # The prompt image and font digests are left to the build step that unpacks them from the image.
  foreach(_digest PROMPT_IMAGE FONT_A FONT_B)
    if(NOT _out MATCHES "VANTORELIUM_${_digest}_FNV \\(taken from VANTORELIUM_ROM_IMAGE by the build")
      string(APPEND _failures "VANTORELIUM_${_digest}_FNV is not left to the build:\n${_out}\n")
    endif()
  endforeach()
  if(GENERATOR MATCHES "Ninja")
    file(READ "${WORK_DIR}/match/build.ninja" _ninja)
    if(NOT _ninja MATCHES "derive_prompt_digests[^\n]*/image.z64")
      string(APPEND _failures "no build step runs derive_prompt_digests over the image\n")
    endif()
    # A digest the image does not give is warned about again once the game has linked, before the
    # package is laid out.
    if(NOT _ninja MATCHES "-E cat [^\n]*/include/vantorelium/prompt_digests.h.warnings")
      string(APPEND _failures "nothing prints the prompt digests' warnings after the game links\n")
    endif()
    if(NOT _ninja MATCHES "build package: phony [^\n]*vantorelium_prompt_digest_warnings")
      string(APPEND _failures "the package is laid out without the prompt digests' warnings before it\n")
    endif()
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
