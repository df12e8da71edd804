# The package root the launcher installs from: `cmake --build build --target package` lays it out
# in build/package (cmake/assemble_package.cmake) with the names the launcher's profile expects:
# the game (on Linux packed as "installer/game.zip", which the launcher unpacks as an executable)
# and the launcher, "lib/SDL2.dll" on Windows, the launcher's icon, its font and the
# font's licence, the licence texts of what the programs carry, and SHA256SUMS. The font and its
# licence come from the launcher's `launcher_assets` target (build/launcher-assets).

set(VANTORELIUM_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package")

# vantorelium_add_package(<target> <package folder> <folder holding Inter.ttf and OFL-Inter.txt>
#                         <game executable target>)
function(vantorelium_add_package target folder assets game)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(WIN32)
    set(_lines
      "executable|vantorelium.exe|$<TARGET_FILE:${game}>"
      "executable|carrowdunes-launcher.exe|$<TARGET_FILE:carrowdunes-launcher>"
      "required|lib/SDL2.dll|${CMAKE_BINARY_DIR}/lib/SDL2.dll"
      "absent|lib/dxcompiler.dll|no DirectX shader compiler is built or shipped here"
      "absent|lib/dxil.dll|no DirectX shader compiler is built or shipped here"
      "optional|licenses/SDL2-LICENSE.txt|/usr/share/doc/libsdl2-dev/copyright")
  else()
    set(_lines
      # The game travels packed under the profile's name: the launcher makes the file it unpacks
      # executable.
      "archive|installer/game.zip|$<TARGET_FILE:${game}>|vantorelium"
      "executable|carrowdunes-launcher|$<TARGET_FILE:carrowdunes-launcher>")
  endif()
  list(APPEND _lines
    "required|launcher-assets/icon.png|${PROJECT_SOURCE_DIR}/launcher/assets/icon.png"
    "required|launcher-assets/Inter.ttf|${assets}/Inter.ttf"
    "required|launcher-assets/OFL-Inter.txt|${assets}/OFL-Inter.txt"
    "optional|licenses/JSON-LICENSE.MIT|/usr/share/doc/nlohmann-json3-dev/copyright"
    "absent|gamecontrollerdb.txt|no copy of the community mapping database here, SDL's built-in mappings serve")
  list(JOIN _lines "\n" _text)
  set(_manifest "${CMAKE_BINARY_DIR}/package-manifests/${target}.txt")
  file(GENERATE OUTPUT "${_manifest}" CONTENT "${_text}\n")
  # Laid out again when a program or a file that exists now changes; a file made later by another
  # target (the launcher's assets) is reached through that target.
  set(_inputs "${_manifest}" "${PROJECT_SOURCE_DIR}/cmake/assemble_package.cmake")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^(executable|archive|required|optional)\\|[^|]+\\|([^|]+)")
      set(_source "${CMAKE_MATCH_2}")
      if(_source MATCHES "^\\$<" OR EXISTS "${_source}")
        list(APPEND _inputs "${_source}")
      endif()
    endif()
  endforeach()
  add_custom_command(OUTPUT "${folder}/SHA256SUMS"
    COMMAND ${CMAKE_COMMAND} "-DMANIFEST=${_manifest}" "-DPACKAGE_DIR=${folder}" "-DPYTHON=${Python3_EXECUTABLE}"
            -P "${PROJECT_SOURCE_DIR}/cmake/assemble_package.cmake"
    DEPENDS ${_inputs} ${game} carrowdunes-launcher
    COMMENT "Laying out the package root ${folder}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${folder}/SHA256SUMS")
endfunction()

# Once every folder has defined its targets.
function(_vantorelium_package_targets)
  vantorelium_add_package(package "${VANTORELIUM_PACKAGE_DIR}" "${CMAKE_BINARY_DIR}/launcher-assets" vantorelium)
  if(TARGET launcher_assets)
    add_dependencies(package launcher_assets)
  endif()
  if(NOT VANTORELIUM_BUILD_TESTS)
    return()
  endif()

  # The tests check the package target's own folder; a build without the launcher's font target
  # lays out the same package with stand-in font files beside the tests.
  if(TARGET launcher_assets)
    set(_tested_target package)
    set(_tested_folder "${VANTORELIUM_PACKAGE_DIR}")
  else()
    set(_stand_ins "${CMAKE_BINARY_DIR}/package-tests/stand-in-assets")
    file(CONFIGURE OUTPUT "${_stand_ins}/Inter.ttf" CONTENT "stand-in font for the package tests\n")
    file(CONFIGURE OUTPUT "${_stand_ins}/OFL-Inter.txt" CONTENT "stand-in licence for the package tests\n")
    set(_tested_target package_with_stand_in_fonts)
    set(_tested_folder "${CMAKE_BINARY_DIR}/package-tests/package")
    vantorelium_add_package(${_tested_target} "${_tested_folder}" "${_stand_ins}" vantorelium)
  endif()
  # The configure step's digest program, built as the configure step builds it, for the tests.
  add_executable(derive_rom_constants_for_tests cmake/derive_rom_constants.cpp)
  target_compile_definitions(derive_rom_constants_for_tests PRIVATE XXH_INLINE_ALL)
  target_include_directories(derive_rom_constants_for_tests PRIVATE "${PROJECT_SOURCE_DIR}")

  vantorelium_add_test(NAME package_tests LABEL package
    SOURCES cmake/tests/package_test.cpp
    LIBS vantorelium_launcher_fixtures vantorelium_frontend vantorelium_runtime)
  add_dependencies(package_tests ${_tested_target} derive_rom_constants_for_tests vantorelium_cartridge_fixture)
  target_include_directories(package_tests PRIVATE "${PROJECT_BINARY_DIR}/cartridge_fixture")
  target_compile_definitions(package_tests PRIVATE
    VANTORELIUM_DERIVE_ROM_CONSTANTS="$<TARGET_FILE:derive_rom_constants_for_tests>"
    VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE="${PROJECT_BINARY_DIR}/cartridge_fixture/vantorelium-fixture.z64"
    VANTORELIUM_TESTED_PACKAGE="${_tested_folder}"
    VANTORELIUM_BUILT_GAME="$<TARGET_FILE:vantorelium>"
    VANTORELIUM_SOURCE_ICON="${PROJECT_SOURCE_DIR}/launcher/assets/icon.png"
    VANTORELIUM_CMAKE_COMMAND="${CMAKE_COMMAND}"
    VANTORELIUM_ASSEMBLE_SCRIPT="${PROJECT_SOURCE_DIR}/cmake/assemble_package.cmake")

  # The launcher installs a package laid out with the test game that accepts the synthetic cartridge
  # image in place of the game, and the installed game starts to the image's main menu. Only in
  # builds whose renderer recognises that image's graphics microcode.
  if(TARGET vantorelium_cartridge_fixture_game AND TARGET launcher_assets AND VANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3
     AND NOT WIN32)
    set(_fixture_folder "${CMAKE_BINARY_DIR}/package-tests/fixture-package")
    vantorelium_add_package(package_fixture "${_fixture_folder}" "${CMAKE_BINARY_DIR}/launcher-assets"
                            vantorelium_cartridge_fixture_game)
    add_dependencies(package_fixture launcher_assets)
    vantorelium_add_test(NAME installed_game_tests LABEL package XVFB TIMEOUT 240
      SOURCES cmake/tests/installed_game_test.cpp
      LIBS vantorelium_launcher_ui vantorelium_launcher_fixtures vantorelium_scenario_harness
      # As for the launcher's window tests: the X11 libraries SDL unloads keep allocations the leak
      # checker cannot attribute.
      ENV SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0)
    add_dependencies(installed_game_tests package_fixture vantorelium_cartridge_fixture)
    target_include_directories(installed_game_tests PRIVATE "${PROJECT_BINARY_DIR}/cartridge_fixture")
    target_compile_definitions(installed_game_tests PRIVATE
      VANTORELIUM_FIXTURE_PACKAGE="${_fixture_folder}"
      VANTORELIUM_CARTRIDGE_FIXTURE_IMAGE="${PROJECT_BINARY_DIR}/cartridge_fixture/vantorelium-fixture.z64")
  endif()

  # The configure step's cartridge constants, run on a configure of this tree in a scratch folder.
  add_executable(audio_digest_probe cmake/tests/audio_digest_probe.cpp)
  target_link_libraries(audio_digest_probe PRIVATE vantorelium_frontend vantorelium_guest_testing vantorelium_rom_fixtures
                        vantorelium_runtime_testing)
  add_test(NAME rom_constants_configure
           COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
                   "-DGENERATOR=${CMAKE_GENERATOR}" "-DWORK_DIR=${CMAKE_BINARY_DIR}/package-tests/rom-constants"
                   "-DPROBE=$<TARGET_FILE:audio_digest_probe>"
                   -P "${PROJECT_SOURCE_DIR}/cmake/tests/rom_constants_configure_test.cmake")
  set_tests_properties(rom_constants_configure PROPERTIES LABELS package TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL _vantorelium_package_targets)
