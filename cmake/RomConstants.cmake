# The cartridge constants of this build: the accepted image's SHA-256, the audio microcode's XXH3
# and the prompt image and font digests. When VANTORELIUM_ROM_IMAGE names the player's canonical
# image, the image must have the SHA-256 given in VANTORELIUM_ROM_SHA256, and the audio microcode's
# digest is taken from it exactly as the running game computes it (common/rom_constants.h). The
# prompt image and the fonts lie packed in the cartridge's archives: a build step
# (cmake/derive_prompt_digests.cpp, built from the game's own loader and decoders) unpacks them from
# the image and writes their digests into vantorelium/prompt_digests.h before the game executable
# compiles; a digest set by hand wins. Every constant is printed with where it came from.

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
# FNV-1a 64 (16 hexadecimal digits) of the game's own prompt image and of its two fonts as the
# game loads them; zeros are the unset placeholder (the prompt image is then never recognised and
# the font hook keeps the game's letters).
set(_vantorelium_prompt_values "")
foreach(_vantorelium_digest PROMPT_IMAGE FONT_A FONT_B)
  set(VANTORELIUM_${_vantorelium_digest}_FNV "${_vantorelium_zero_digest}"
      CACHE STRING "FNV-1a 64 (16 hexadecimal digits) of the game's ${_vantorelium_digest} data; zeros: from VANTORELIUM_ROM_IMAGE")
  string(TOLOWER "${VANTORELIUM_${_vantorelium_digest}_FNV}" _vantorelium_value)
  if(NOT _vantorelium_value MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "VANTORELIUM_${_vantorelium_digest}_FNV must be 16 hexadecimal digits")
  endif()
  list(APPEND _vantorelium_prompt_values "${_vantorelium_value}")
endforeach()
set(VANTORELIUM_PROMPT_DIGESTS_HEADER "${CMAKE_BINARY_DIR}/include/vantorelium/prompt_digests.h")

# The derivation program: the game's archive loader and decoders run over an image on the build
# machine (so not in a cross build). Defined once the translated library exists.
function(_vantorelium_add_prompt_digest_tool)
  add_executable(derive_prompt_digests "${PROJECT_SOURCE_DIR}/cmake/derive_prompt_digests.cpp")
  target_link_libraries(derive_prompt_digests PRIVATE vantorelium_guest vantorelium_common)
  # The cartridge reads and the game's fatal error are answered by the program itself.
  target_link_options(derive_prompt_digests PRIVATE
    "-Wl,--wrap=_Z19osPiStartDma_recompPhP14recomp_context,--wrap=_Z17osRecvMesg_recompPhP14recomp_context"
    "-Wl,--wrap=_Z13func_8002AF20PhP14recomp_context")
  if(VANTORELIUM_ROM_IMAGE)
    list(GET _vantorelium_prompt_values 0 _prompt)
    list(GET _vantorelium_prompt_values 1 _font_a)
    list(GET _vantorelium_prompt_values 2 _font_b)
    add_custom_command(OUTPUT "${VANTORELIUM_PROMPT_DIGESTS_HEADER}"
      BYPRODUCTS "${VANTORELIUM_PROMPT_DIGESTS_HEADER}.warnings"
      COMMAND derive_prompt_digests "${VANTORELIUM_ROM_IMAGE}" "${VANTORELIUM_ROM_SHA256_LOWER}"
              "${VANTORELIUM_PROMPT_DIGESTS_HEADER}" ${_prompt} ${_font_a} ${_font_b}
      DEPENDS derive_prompt_digests "${VANTORELIUM_ROM_IMAGE}"
      COMMENT "Prompt image and font digests of ${VANTORELIUM_ROM_IMAGE}"
      VERBATIM)
    add_custom_target(vantorelium_prompt_digests DEPENDS "${VANTORELIUM_PROMPT_DIGESTS_HEADER}")
    foreach(_game vantorelium vantorelium_synthetic_digest_for_tests)
      if(TARGET ${_game})
        add_dependencies(${_game} vantorelium_prompt_digests)
      endif()
    endforeach()
    # A digest not found is warned about again after the game links (each time it links), at the
    # end of the build's output; the package is laid out after it.
    if(TARGET vantorelium)
      set(_warned "${CMAKE_BINARY_DIR}/include/vantorelium/prompt_digests.warned")
      add_custom_command(OUTPUT "${_warned}"
        COMMAND "${CMAKE_COMMAND}" -E cat "${VANTORELIUM_PROMPT_DIGESTS_HEADER}.warnings"
        COMMAND "${CMAKE_COMMAND}" -E touch "${_warned}"
        DEPENDS vantorelium "${VANTORELIUM_PROMPT_DIGESTS_HEADER}"
        VERBATIM)
      add_custom_target(vantorelium_prompt_digest_warnings ALL DEPENDS "${_warned}")
      cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vantorelium_warn_before_the_package)
    endif()
  endif()
endfunction()
function(_vantorelium_warn_before_the_package)
  if(TARGET package)
    add_dependencies(package vantorelium_prompt_digest_warnings)
  endif()
endfunction()
set(_vantorelium_derive_prompts FALSE)
if(VANTORELIUM_ROM_IMAGE AND NOT CMAKE_CROSSCOMPILING)
  set(_vantorelium_derive_prompts TRUE)
endif()
if(NOT CMAKE_CROSSCOMPILING AND (VANTORELIUM_ROM_IMAGE OR NOT DEFINED VANTORELIUM_BUILD_TESTS OR VANTORELIUM_BUILD_TESTS))
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vantorelium_add_prompt_digest_tool)
endif()
if(NOT _vantorelium_derive_prompts)
  list(GET _vantorelium_prompt_values 0 _vantorelium_prompt)
  list(GET _vantorelium_prompt_values 1 _vantorelium_font_a)
  list(GET _vantorelium_prompt_values 2 _vantorelium_font_b)
  file(CONFIGURE OUTPUT "${VANTORELIUM_PROMPT_DIGESTS_HEADER}" CONTENT
"// Generated by the configure step from the CMake cache.
#pragma once

namespace vantorelium::prompt_digest_constants {
inline constexpr unsigned long long kPromptImageFnv = 0x${_vantorelium_prompt}ull;
inline constexpr unsigned long long kFontAFnv = 0x${_vantorelium_font_a}ull;
inline constexpr unsigned long long kFontBFnv = 0x${_vantorelium_font_b}ull;
}  // namespace vantorelium::prompt_digest_constants
")
endif()
set(_vantorelium_values_left "${_vantorelium_prompt_values}")
foreach(_vantorelium_digest PROMPT_IMAGE FONT_A FONT_B)
  list(POP_FRONT _vantorelium_values_left _vantorelium_value)
  if(_vantorelium_derive_prompts AND _vantorelium_value STREQUAL _vantorelium_zero_digest)
    message(STATUS "  VANTORELIUM_${_vantorelium_digest}_FNV (taken from VANTORELIUM_ROM_IMAGE by the build, which "
                   "prints it)")
  elseif(_vantorelium_value STREQUAL _vantorelium_zero_digest AND VANTORELIUM_ROM_IMAGE)
    message(STATUS "  VANTORELIUM_${_vantorelium_digest}_FNV ${_vantorelium_value} (placeholder: a cross build "
                   "cannot unpack the image; set it by hand, e.g. from a native build's output)")
  elseif(_vantorelium_value STREQUAL _vantorelium_zero_digest)
    message(STATUS "  VANTORELIUM_${_vantorelium_digest}_FNV ${_vantorelium_value} (placeholder: set "
                   "VANTORELIUM_ROM_IMAGE to your image; the game keeps its own prompts and letters)")
  else()
    message(STATUS "  VANTORELIUM_${_vantorelium_digest}_FNV ${_vantorelium_value} (set in the CMake cache)")
  endif()
endforeach()
