# The rest of the Windows cross build (VANTORELIUM_WINDOWS_PARTIAL), included by the top-level
# CMakeLists.txt after the areas that build for Windows: the header-only host packages those areas
# use, GoogleTest from Debian's source package, and one test program of the tests that need
# neither a forked child nor a library missing for mingw-w64. Under wine, CTest runs it as the
# test "windows_check_tests" (label "windows").

# Header-only packages come from the host's /usr/include, one folder at a time, so that no other
# host header can shadow the cross compiler's.
set(_windows_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_windows_host_headers}")
foreach(_folder concurrentqueue vulkan vk_video)
  if(NOT EXISTS "/usr/include/${_folder}")
    message(FATAL_ERROR "/usr/include/${_folder} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${_folder}" "${_windows_host_headers}/${_folder}" SYMBOLIC)
endforeach()
target_include_directories(vantorelium_runtime SYSTEM PUBLIC "${_windows_host_headers}")

# The render interface's vocabulary and the Direct3D 12 backend (no SDL2 or Vulkan loader needed).
add_subdirectory(render/rhi)
target_include_directories(glimra_rhi_vocabulary SYSTEM PUBLIC "${_windows_host_headers}")

# The file dialogs' Windows side uses COM.
target_link_libraries(vantorelium_common PUBLIC ole32 uuid shell32)

set(VANTORELIUM_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS "${VANTORELIUM_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(STATUS "No GoogleTest sources in ${VANTORELIUM_GOOGLETEST_SOURCE}: no Windows test program")
  return()
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${VANTORELIUM_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

add_executable(windows_check_tests
  common/tests/library_loader_test.cpp
  common/tests/utf8_test.cpp
  common/tests/windows_files_test.cpp
  runtime/tests/rdram_test.cpp
  generated/testing/guest_machine.cpp
  generated/tests/memory_string_test.cpp
  generated/tests/matrix_trig_test.cpp
  generated/tests/synth_storage_test.cpp
  generated/tests/synth_loader_test.cpp
  generated/tests/synth_mixer_test.cpp
  generated/tests/synth_chain_test.cpp
  generated/tests/synth_frame_test.cpp
  generated/tests/synth_end_to_end_test.cpp
  generated/rsp/tests/audio_fixture.cpp
  runtime/rsp/tests/vector_unit_test.cpp
  render/rhi/d3d12/tests/d3d12_logic_tests.cpp
  render/rhi/d3d12/tests/d3d12_device_tests.cpp
)
# Under wine a rooted path without a drive is on the drive of the working folder (Z:, the host's /).
target_compile_definitions(windows_check_tests PRIVATE VANTORELIUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(windows_check_tests PRIVATE vantorelium_common vantorelium_guest vantorelium_runtime
                      vantorelium_audio_ucode vantorelium_rsp glimra_rhi_d3d12 gtest gmock gtest_main)

enable_testing()
# DXGI under wine needs a display: the program runs under Xvfb when it is there.
find_program(VANTORELIUM_XVFB_RUN xvfb-run)
if(VANTORELIUM_XVFB_RUN AND VANTORELIUM_WINE)
  add_test(NAME windows_check_tests
           COMMAND ${VANTORELIUM_XVFB_RUN} -a ${VANTORELIUM_WINE} $<TARGET_FILE:windows_check_tests>)
else()
  add_test(NAME windows_check_tests COMMAND windows_check_tests)
endif()
set_tests_properties(windows_check_tests PROPERTIES LABELS "windows" TIMEOUT 300
                     ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
