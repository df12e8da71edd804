# The whole game on the synthetic cartridge under wine (included at the end of
# cmake/WindowsBuild.cmake): the Windows build of the fixture game, which accepts the synthetic
# cartridge image the Linux build writes, boots to the main menu under wine and Xvfb, and the Linux
# build's fixture game does the same on the same image; scripts/windows-scenario-check.py checks
# that both went the same way (no fatal line, the same event lines apart from times, the same
# trace lines for the first frames, the same picture on the settled main menu).
#
# The image, its digests header and the Linux fixture game come from a Linux build folder
# configured with the same graphics microcode digests (VANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3 and
# ..._DATA_XXH3, which this build's renderer needs as well to recognise the image's microcode).
# The renderer's tests in the Windows test program: a build that names the synthetic cartridge's
# graphics microcode holds its two entries as known too.
if(TARGET windows_check_tests)
  target_compile_definitions(windows_check_tests PRIVATE
    DRAVIX_FIXTURE_UCODE_ENTRIES=$<IF:$<BOOL:${VANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3}>,2,0>)
endif()

set(VANTORELIUM_LINUX_FIXTURE_BUILD "" CACHE PATH
    "A Linux build folder with the synthetic cartridge image and its fixture game (the wine scenario's reference)")

set(_linux_fixture_dir "${VANTORELIUM_LINUX_FIXTURE_BUILD}/cartridge_fixture")
set(_linux_fixture_image "${_linux_fixture_dir}/vantorelium-fixture.z64")
set(_linux_fixture_header "${_linux_fixture_dir}/cartridge_fixture_digests.h")
set(_linux_fixture_game "${VANTORELIUM_LINUX_FIXTURE_BUILD}/frontend/tests/vantorelium_cartridge_fixture_game")
if(NOT VANTORELIUM_LINUX_FIXTURE_BUILD)
  message(STATUS "No wine scenario: set VANTORELIUM_LINUX_FIXTURE_BUILD to a Linux build folder with the fixture image")
  return()
endif()
if(NOT VANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3 OR NOT VANTORELIUM_FIXTURE_GFX_UCODE_DATA_XXH3)
  message(FATAL_ERROR "The wine scenario (VANTORELIUM_LINUX_FIXTURE_BUILD) needs VANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3 "
                      "and ..._DATA_XXH3: the renderer recognises the image's graphics microcode only with them")
endif()
if(NOT EXISTS "${_linux_fixture_header}")
  message(WARNING "No wine scenario: no ${_linux_fixture_header} (build the target vantorelium_cartridge_fixture "
                  "in ${VANTORELIUM_LINUX_FIXTURE_BUILD} first)")
  return()
endif()
# The prompt image's and fonts' digests the Linux build took from the image (a cross build cannot
# run the program that unpacks them), so that both games redraw the same prompts. The Linux build
# puts the image's digests header in place only after this one: a build folder configured while it
# runs finds both or neither, and without them the fixture game would quietly keep placeholders.
set(_linux_prompt_header "${_linux_fixture_dir}/cartridge_fixture_prompt_digests.h")
if(NOT EXISTS "${_linux_prompt_header}")
  # A leading space keeps CMake from wrapping the line.
  message(FATAL_ERROR " No ${_linux_prompt_header}: build the target vantorelium_cartridge_fixture in "
                      "${VANTORELIUM_LINUX_FIXTURE_BUILD} first (the Windows fixture game takes its prompt digests from it)")
endif()

# The headers are copied at configure time (a changed header configures this build again).
configure_file("${_linux_fixture_header}" "${CMAKE_BINARY_DIR}/cartridge_fixture/cartridge_fixture_digests.h" COPYONLY)
add_executable(vantorelium_cartridge_fixture_game frontend/main.cpp)
target_include_directories(vantorelium_cartridge_fixture_game PRIVATE "${CMAKE_BINARY_DIR}/cartridge_fixture")
# Like the Linux fixture game, it lets the scenario harness hold it at a frame.
target_compile_definitions(vantorelium_cartridge_fixture_game PRIVATE
                           VANTORELIUM_TEST_ROM_SHA256_HEADER="cartridge_fixture_digests.h" VANTORELIUM_TEST_FRAME_HOLD=1)
configure_file("${_linux_prompt_header}" "${CMAKE_BINARY_DIR}/cartridge_fixture/cartridge_fixture_prompt_digests.h" COPYONLY)
target_compile_definitions(vantorelium_cartridge_fixture_game PRIVATE
                           VANTORELIUM_TEST_PROMPT_DIGESTS_HEADER="cartridge_fixture_prompt_digests.h")
target_link_libraries(vantorelium_cartridge_fixture_game PRIVATE vantorelium_frontend vantorelium_runtime)
target_link_options(vantorelium_cartridge_fixture_game PRIVATE -mwindows)
# Beside the "lib" folder that holds SDL2.dll.
set_target_properties(vantorelium_cartridge_fixture_game PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

find_program(VANTORELIUM_PYTHON3 python3)
find_program(VANTORELIUM_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
if(NOT VANTORELIUM_XVFB_RUN OR NOT VANTORELIUM_PYTHON3 OR NOT VANTORELIUM_WINESERVER)
  message(STATUS "No wine scenario test: it needs xvfb-run, python3 and wineserver")
  return()
endif()
# Both runs on the software Vulkan device (wine's Vulkan goes to the host's driver).
add_test(NAME windows_scenario_boot_to_menu
         COMMAND ${VANTORELIUM_XVFB_RUN} -a ${VANTORELIUM_PYTHON3} "${PROJECT_SOURCE_DIR}/scripts/windows-scenario-check.py"
                 --wine ${VANTORELIUM_WINE} --wineserver ${VANTORELIUM_WINESERVER}
                 --windows-game $<TARGET_FILE:vantorelium_cartridge_fixture_game>
                 --linux-game "${_linux_fixture_game}" --image "${_linux_fixture_image}")
set_tests_properties(windows_scenario_boot_to_menu PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 600
  ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;SDL_AUDIODRIVER=dummy")

# The one-player round under wine: the Linux build's player scenario program (the harness that
# plays it through the QA actions file and reads guest memory through /proc) runs the Windows
# build's fixture game under wine, from its first boot on an erased save through the round to its
# game-over screen (the next boot on the save is the Linux run's check). Wine runs the game in the
# process it starts, a Linux process like any other. The event lines the round writes before its
# play are compared with those of the Linux build's own run of the round (player_scenario_tests
# in that build folder, run before this test: it writes them beside itself).
set(_linux_player_tests "${VANTORELIUM_LINUX_FIXTURE_BUILD}/frontend/tests/player_scenario_tests")
if(NOT EXISTS "${_linux_player_tests}")
  message(STATUS "No one-player round under wine: no ${_linux_player_tests} (build it in ${VANTORELIUM_LINUX_FIXTURE_BUILD})")
  return()
endif()
add_test(NAME windows_scenario_one_player_round
         COMMAND ${VANTORELIUM_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset" "${_linux_player_tests}"
                 --gtest_filter=PlayerScenario.OnePlayerRoundIsPlayedPausedAndEndsOnTheGameOverScreen)
set_tests_properties(windows_scenario_one_player_round PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 900
  ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json;SDL_AUDIODRIVER=dummy;VANTORELIUM_SCENARIO_GAME=$<TARGET_FILE:vantorelium_cartridge_fixture_game>;VANTORELIUM_SCENARIO_RUNNER=${VANTORELIUM_WINE};VANTORELIUM_SCENARIO_PICTURE_DIR=${CMAKE_BINARY_DIR};VANTORELIUM_SCENARIO_ROUND_REFERENCE=${VANTORELIUM_LINUX_FIXTURE_BUILD}/frontend/tests/player-round-events.json")
