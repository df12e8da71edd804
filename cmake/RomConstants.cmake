# The cartridge constants of this build: the accepted image's SHA-256, the audio microcode's XXH3
# and the prompt image and font digests. When VANTORELIUM_ROM_IMAGE names the player's canonical
# image, the image must have the SHA-256 given in VANTORELIUM_ROM_SHA256, and the audio microcode's
# digest is taken from it exactly as the running game computes it (common/rom_constants.h). The
# prompt image and the fonts are loaded from the cartridge's archives while the game runs, so
# their digests cannot be read from the image here: they stay as given (placeholders by default).
# Every constant is printed with where it came from.

set(_vantorelium_zero_digest "0000000000000000")
set(_vantorelium_audio_source "set in the CMake cache")
if(VANTORELIUM_ROM_IMAGE)
  if(NOT EXISTS "${VANTORELIUM_ROM_IMAGE}" OR IS_DIRECTORY "${VANTORELIUM_ROM_IMAGE}")
    message(FATAL_ERROR " VANTORELIUM_ROM_IMAGE ${VANTORELIUM_ROM_IMAGE} is not a file")
  endif()
  file(SHA256 "${VANTORELIUM_ROM_IMAGE}" _vantorelium_image_sha256)
  if(NOT _vantorelium_image_sha256 STREQUAL VANTORELIUM_ROM_SHA256_LOWER)
    # A leading space keeps CMake from wrapping the line.
    message(FATAL_ERROR " VANTORELIUM_ROM_IMAGE ${VANTORELIUM_ROM_IMAGE} has SHA-256 ${_vantorelium_image_sha256}, "
                        "but VANTORELIUM_ROM_SHA256 is ${VANTORELIUM_ROM_SHA256_LOWER}")
  endif()

  # A small program of the build machine (also in the Windows cross build) reads the microcode.
  if(CMAKE_CROSSCOMPILING)
    find_program(VANTORELIUM_HOST_CXX NAMES c++ g++ REQUIRED)
    set(_vantorelium_host_cxx "${VANTORELIUM_HOST_CXX}")
  else()
    set(_vantorelium_host_cxx "${CMAKE_CXX_COMPILER}")
  endif()
  set(_vantorelium_tool_source "${PROJECT_SOURCE_DIR}/cmake/derive_rom_constants.cpp")
  set(_vantorelium_tool_header "${PROJECT_SOURCE_DIR}/common/rom_constants.h")
  set(_vantorelium_tool "${CMAKE_BINARY_DIR}/rom-constants/derive_rom_constants")
  if(NOT EXISTS "${_vantorelium_tool}" OR "${_vantorelium_tool_source}" IS_NEWER_THAN "${_vantorelium_tool}"
     OR "${_vantorelium_tool_header}" IS_NEWER_THAN "${_vantorelium_tool}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/rom-constants")
    execute_process(
      COMMAND "${_vantorelium_host_cxx}" -std=c++20 -O1 -DXXH_INLINE_ALL "-I${PROJECT_SOURCE_DIR}"
              "${_vantorelium_tool_source}" -o "${_vantorelium_tool}"
      RESULT_VARIABLE _vantorelium_result ERROR_VARIABLE _vantorelium_error)
    if(NOT _vantorelium_result EQUAL 0)
      message(FATAL_ERROR "Cannot build cmake/derive_rom_constants.cpp (install libxxhash-dev):\n${_vantorelium_error}")
    endif()
  endif()
  execute_process(COMMAND "${_vantorelium_tool}" "${VANTORELIUM_ROM_IMAGE}"
                  RESULT_VARIABLE _vantorelium_result OUTPUT_VARIABLE _vantorelium_derived
                  ERROR_VARIABLE _vantorelium_error OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT _vantorelium_result EQUAL 0 OR NOT _vantorelium_derived MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR " VANTORELIUM_ROM_IMAGE: ${_vantorelium_error}")
  endif()
  if(NOT VANTORELIUM_AUDIO_UCODE_XXH3_LOWER STREQUAL _vantorelium_zero_digest
     AND NOT VANTORELIUM_AUDIO_UCODE_XXH3_LOWER STREQUAL _vantorelium_derived)
    message(STATUS "VANTORELIUM_AUDIO_UCODE_XXH3 ${VANTORELIUM_AUDIO_UCODE_XXH3_LOWER} is replaced by the image's")
  endif()
  set(VANTORELIUM_AUDIO_UCODE_XXH3 "${_vantorelium_derived}" CACHE STRING
      "XXH3-64 (16 hexadecimal digits) of the audio microcode bytes" FORCE)
  set(VANTORELIUM_AUDIO_UCODE_XXH3_LOWER "${_vantorelium_derived}")
  set(_vantorelium_audio_source "from VANTORELIUM_ROM_IMAGE ${VANTORELIUM_ROM_IMAGE}")
endif()

message(STATUS "Cartridge constants:")
if(VANTORELIUM_ROM_SHA256_LOWER MATCHES "^0+$")
  message(STATUS "  VANTORELIUM_ROM_SHA256 ${VANTORELIUM_ROM_SHA256_LOWER} (placeholder: accepts no image)")
else()
  message(STATUS "  VANTORELIUM_ROM_SHA256 ${VANTORELIUM_ROM_SHA256_LOWER} (set in the CMake cache)")
endif()
if(VANTORELIUM_AUDIO_UCODE_XXH3_LOWER STREQUAL _vantorelium_zero_digest)
  message(STATUS "  VANTORELIUM_AUDIO_UCODE_XXH3 ${_vantorelium_zero_digest} (placeholder: every audio task is "
                 "refused; set VANTORELIUM_ROM_IMAGE to your image)")
else()
  message(STATUS "  VANTORELIUM_AUDIO_UCODE_XXH3 ${VANTORELIUM_AUDIO_UCODE_XXH3_LOWER} (${_vantorelium_audio_source})")
endif()
foreach(_vantorelium_digest PROMPT_IMAGE FONT_A FONT_B)
  set(_vantorelium_value "${VANTORELIUM_${_vantorelium_digest}_FNV}")
  if(NOT _vantorelium_value)
    set(_vantorelium_value "${_vantorelium_zero_digest}")
  endif()
  string(TOLOWER "${_vantorelium_value}" _vantorelium_value)
  if(_vantorelium_value STREQUAL _vantorelium_zero_digest)
    message(STATUS "  VANTORELIUM_${_vantorelium_digest}_FNV ${_vantorelium_value} (placeholder, not derivable from "
                   "the image: the game keeps its own prompts and letters)")
  else()
    message(STATUS "  VANTORELIUM_${_vantorelium_digest}_FNV ${_vantorelium_value} (set in the CMake cache)")
  endif()
endforeach()
