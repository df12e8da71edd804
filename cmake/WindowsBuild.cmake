# The rest of the Windows cross build (cmake/mingw-w64-x86_64.cmake), included by the top-level
# CMakeLists.txt after the runtime, the translated code, common/ and port/: the dependencies built
# by scripts/windows-deps.sh, the header-only host packages, the front end, the render interface,
# the renderer, the inspector and the launcher, then GoogleTest from Debian's source package and
# one test program of the tests that make sense on Windows (the areas' own test programs fork
# children and use POSIX calls: they run on Linux). Under wine, CTest runs the Windows tests
# (label "windows").

# Every program of this build links platform/windows/thread_exit_order.cpp, which makes thread-local
# destructors run before mingw's thread-local storage is freed. The programs are linked with it
# once every folder has defined its own.
add_library(vantorelium_thread_exit_order OBJECT platform/windows/thread_exit_order.cpp)
function(_vantorelium_link_thread_exit_order directory)
  get_property(_targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      target_link_libraries(${_target} PRIVATE vantorelium_thread_exit_order)
    endif()
  endforeach()
  get_property(_subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    _vantorelium_link_thread_exit_order("${_subdirectory}")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vantorelium_link_thread_exit_order "${PROJECT_SOURCE_DIR}")

# The translated code compiles in batches of eight here, each batch within one folder of generated/:
# no program of this build replaces a guest function at link time, so the one object per source
# that the Linux test programs' --wrap needs does not apply. A translated source costs about a
# second of compiler start and header loading on top of its own code, which the batches pay once.
# Helpers in a source's anonymous namespace need names of their own within the library; the
# batches stay within a folder because the folders' kits put equal names in different namespaces
# (the record's, the passes', the computer player's kPlayerNumber, kKind, ...) that a batch's
# using-directives would otherwise bring together. Three sources whose using-directives meet
# another kit's names in their folder compile alone.
function(_vantorelium_batch_translated_code)
  set(_batch_size 8)
  get_target_property(_sources vantorelium_guest SOURCES)
  set(_alone drawing_passes/flying_pass.cpp drawing_passes/flying_starts.cpp drawing_passes/computer_frame_step.cpp)
  set(_folders)
  foreach(_source IN LISTS _sources)
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}/generated")
    file(RELATIVE_PATH _relative "${PROJECT_SOURCE_DIR}/generated" "${_source}")
    if(NOT _relative MATCHES "^([a-z_]+)/[^/]+\\.cpp$" OR _relative IN_LIST _alone)
      continue()  # the registry's generated sources and the folder-less ones compile alone
    endif()
    set(_folder "${CMAKE_MATCH_1}")
    if(NOT _folder IN_LIST _folders)
      list(APPEND _folders "${_folder}")
      set(_count_${_folder} 0)
    endif()
    math(EXPR _batch "${_count_${_folder}} / ${_batch_size}")
    math(EXPR _count_${_folder} "${_count_${_folder}} + 1")
    set_source_files_properties("${_source}" DIRECTORY "${PROJECT_SOURCE_DIR}/generated"
                                PROPERTIES UNITY_GROUP "${_folder}_${_batch}")
  endforeach()
  set_target_properties(vantorelium_guest PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
_vantorelium_batch_translated_code()

# Header-only packages come from the host's /usr/include, one folder at a time, so that no other
# host header can shadow the cross compiler's.
set(_windows_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_windows_host_headers}")
foreach(_folder concurrentqueue vulkan vk_video nlohmann stb spirv)
  if(NOT EXISTS "/usr/include/${_folder}")
    message(FATAL_ERROR "/usr/include/${_folder} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${_folder}" "${_windows_host_headers}/${_folder}" SYMBOLIC)
endforeach()
target_include_directories(vantorelium_runtime SYSTEM PUBLIC "${_windows_host_headers}")


# Dependencies built from Debian's source packages by scripts/windows-deps.sh: SDL2 as SDL2.dll,
# loaded from "lib" through a delay-load import library.
set(VANTORELIUM_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows dependencies (scripts/windows-deps.sh)")
foreach(_dependency lib/libSDL2.delay.a bin/SDL2.dll lib/libzip.a src/imgui/imgui.cpp src/volk/volk.c)
  if(NOT VANTORELIUM_WINDOWS_DEPS OR NOT EXISTS "${VANTORELIUM_WINDOWS_DEPS}/${_dependency}")
    message(FATAL_ERROR "No ${_dependency} in VANTORELIUM_WINDOWS_DEPS (\"${VANTORELIUM_WINDOWS_DEPS}\"): "
                        "build the dependencies with scripts/windows-deps.sh PREFIX")
  endif()
endforeach()
# The shader build checks its SPIR-V with a program of this build, which runs under wine.
if(NOT VANTORELIUM_WINE)
  message(FATAL_ERROR "The Windows build needs wine to run its shader check: install wine64")
endif()
add_library(vantorelium_sdl2 INTERFACE)
target_include_directories(vantorelium_sdl2 SYSTEM INTERFACE "${VANTORELIUM_WINDOWS_DEPS}/include/SDL2"
                           "${VANTORELIUM_WINDOWS_DEPS}/include")
target_compile_definitions(vantorelium_sdl2 INTERFACE SDL_MAIN_HANDLED)
target_link_libraries(vantorelium_sdl2 INTERFACE "${VANTORELIUM_WINDOWS_DEPS}/lib/libSDL2.delay.a" delayimp)
# The library loader's hook must be in every program that delay-loads SDL2.dll.
target_link_options(vantorelium_sdl2 INTERFACE "-Wl,--undefined=__pfnDliNotifyHook2")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lib" "${CMAKE_BINARY_DIR}/without-lib")
file(COPY "${VANTORELIUM_WINDOWS_DEPS}/bin/SDL2.dll" DESTINATION "${CMAKE_BINARY_DIR}/lib")
add_library(SDL2::SDL2 INTERFACE IMPORTED)
target_link_libraries(SDL2::SDL2 INTERFACE vantorelium_sdl2)

# ROM reading: archives through libzip over the mingw zlib (Debian package libz-mingw-w64-dev),
# SHA-256 through CNG.
find_library(VANTORELIUM_MINGW_ZLIB NAMES libz.a z REQUIRED)
target_sources(vantorelium_common PRIVATE common/rom_image.cpp common/zip_archive.cpp)
target_include_directories(vantorelium_common SYSTEM PUBLIC "${VANTORELIUM_WINDOWS_DEPS}/include")
target_compile_definitions(vantorelium_common PUBLIC ZIP_STATIC)
target_link_libraries(vantorelium_common PUBLIC "${VANTORELIUM_WINDOWS_DEPS}/lib/libzip.a"
                      ${VANTORELIUM_MINGW_ZLIB} bcrypt advapi32)

# The render interface with its Vulkan and Direct3D 12 backends, over the host's Vulkan headers
# and volk's source from the dependencies.
add_library(Vulkan::Headers INTERFACE IMPORTED)
target_include_directories(Vulkan::Headers SYSTEM INTERFACE "${_windows_host_headers}")
set(VOLK_SOURCE "${VANTORELIUM_WINDOWS_DEPS}/src/volk/volk.c" CACHE FILEPATH "volk's source" FORCE)
# The backends' overlay hosts draw through Dear ImGui's renderer backends (vantorelium_imgui below).
add_library(glimra_imgui_vulkan INTERFACE)
target_link_libraries(glimra_imgui_vulkan INTERFACE vantorelium_imgui)
add_library(glimra_imgui_d3d12 INTERFACE)
target_link_libraries(glimra_imgui_d3d12 INTERFACE vantorelium_imgui)
add_subdirectory(render/rhi)
target_include_directories(glimra_rhi_vocabulary SYSTEM PUBLIC "${_windows_host_headers}")
target_include_directories(glimra_rhi SYSTEM PUBLIC "${VANTORELIUM_WINDOWS_DEPS}/src/volk")

# Dear ImGui from the same source package as the Linux build's, with the backends the inspector
# uses on Windows. Not its demo windows (imgui_demo.cpp), which no program opens; the SDL_Renderer
# backend is the launcher's alone (compiled by the launcher's CMakeLists, below).
set(_imgui "${VANTORELIUM_WINDOWS_DEPS}/src/imgui")
add_library(vantorelium_imgui_core STATIC
  ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp ${_imgui}/imgui_widgets.cpp)
target_include_directories(vantorelium_imgui_core SYSTEM PUBLIC "${_imgui}")
target_compile_options(vantorelium_imgui_core PRIVATE -w)
target_link_libraries(vantorelium_imgui_core PUBLIC imm32)
add_library(vantorelium_imgui STATIC
  ${_imgui}/backends/imgui_impl_sdl.cpp ${_imgui}/backends/imgui_impl_win32.cpp
  ${_imgui}/backends/imgui_impl_dx12.cpp ${_imgui}/backends/imgui_impl_vulkan.cpp)
target_include_directories(vantorelium_imgui SYSTEM PUBLIC "${_imgui}/backends")
target_compile_definitions(vantorelium_imgui PUBLIC IMGUI_IMPL_VULKAN_NO_PROTOTYPES)
target_compile_options(vantorelium_imgui PRIVATE -w)
# Its Direct3D 12 backend sees the same declarations, and the same struct-return convention, as ours,
# and compiles its shaders with D3DCompile.
set_source_files_properties(${_imgui}/backends/imgui_impl_dx12.cpp PROPERTIES
  COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/render/rhi/d3d12/d3d12_compat.h")
target_link_libraries(vantorelium_imgui PUBLIC vantorelium_imgui_core SDL2::SDL2 Vulkan::Headers d3d12 dxgi dwmapi
                      d3dcompiler)
# Other projects' sources compile one by one, as their authors build them.
set_target_properties(vantorelium_imgui_core vantorelium_imgui PROPERTIES UNITY_BUILD OFF)

# The front end and the game executable. The targets its CMakeLists would look up on Linux come
# from the Windows dependencies and the host's header-only packages (xxHash compiled inline).
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_windows_host_headers}")
file(MAKE_DIRECTORY "${_windows_host_headers}/xxhash")
file(CREATE_LINK "/usr/include/xxhash.h" "${_windows_host_headers}/xxhash/xxhash.h" SYMBOLIC)
add_library(PkgConfig::XXHASH INTERFACE IMPORTED)
target_include_directories(PkgConfig::XXHASH SYSTEM INTERFACE "${_windows_host_headers}/xxhash")
target_compile_definitions(PkgConfig::XXHASH INTERFACE XXH_INLINE_ALL=)
# The common code that needs SDL.
target_sources(vantorelium_common PRIVATE common/controller_db.cpp)
target_link_libraries(vantorelium_common PUBLIC SDL2::SDL2 nlohmann_json::nlohmann_json)
add_subdirectory(frontend)
# A Windows GUI program (subsystem "windows"), beside the "lib" folder that holds SDL2.dll.
target_link_options(vantorelium PRIVATE -mwindows)
set_target_properties(vantorelium PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# stb_image and stb_image_write compiled from the host's stb headers (the file written only when
# its text changes, so that a second configure rebuilds nothing).
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/stb/stb_image_implementation.c"
     CONTENT "#define STB_IMAGE_IMPLEMENTATION\n#include <stb/stb_image.h>\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb/stb_image_write.h>\n")
add_library(stb STATIC "${CMAKE_BINARY_DIR}/stb/stb_image_implementation.c")
set_target_properties(stb PROPERTIES UNITY_BUILD OFF)
target_include_directories(stb SYSTEM PUBLIC "${_windows_host_headers}")
target_compile_options(stb PRIVATE -w)

# The renderer: display lists, core, shaders, texture cache and the inspector. xxHash and stb come
# from the targets above in place of the host's libraries.
foreach(_prefix DLIST_XXHASH CORE_XXHASH INSPECTOR_XXHASH)
  add_library(PkgConfig::${_prefix} INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::${_prefix} INTERFACE PkgConfig::XXHASH)
endforeach()
add_subdirectory(render/dlist)
add_subdirectory(render/core)
# The system services' Windows forms: UTF-16 names and the known-folder query.
target_link_libraries(dravix_core_system PUBLIC vantorelium_common shell32 ole32 uuid)
# Found already: the stb target above, and a build input of the host (not a header of this build).
set(GLIMRA_STB_LIBRARY "${CMAKE_BINARY_DIR}/${CMAKE_STATIC_LIBRARY_PREFIX}stb${CMAKE_STATIC_LIBRARY_SUFFIX}")
set(GLIMRA_SPIRV_GRAMMAR "/usr/include/spirv/unified1/spirv.core.grammar.json")
add_subdirectory(render/shaders)
target_include_directories(glimra_spirv_constant_baker SYSTEM PUBLIC "${_windows_host_headers}")
add_subdirectory(render/textures)
target_link_libraries(glimra_textures PRIVATE stb)  # built before the texture cache links it
# The inspector on Dear ImGui from the dependencies, its host on the backends built above.
add_library(PkgConfig::INSPECTOR_IMGUI INTERFACE IMPORTED)
target_link_libraries(PkgConfig::INSPECTOR_IMGUI INTERFACE vantorelium_imgui_core)
add_library(dravix_imgui_platform INTERFACE)
target_link_libraries(dravix_imgui_platform INTERFACE vantorelium_imgui)
add_subdirectory(render/inspector)

# The launcher program: zlib from the mingw package, Dear ImGui's core from the dependencies (its
# SDL2 backends are compiled by the launcher's own CMakeLists), stb_image compiled from the host's
# stb header.
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
target_link_libraries(ZLIB::ZLIB INTERFACE ${VANTORELIUM_MINGW_ZLIB})
add_library(PkgConfig::IMGUI INTERFACE IMPORTED)
target_link_libraries(PkgConfig::IMGUI INTERFACE vantorelium_imgui_core)
set(VANTORELIUM_IMGUI_BACKENDS "${VANTORELIUM_WINDOWS_DEPS}/src/imgui/backends" CACHE PATH "" FORCE)
add_subdirectory(launcher)
# The launcher's SDL2 backend is the inspector's (vantorelium_imgui): compiled once, for both.
set_property(TARGET vantorelium_launcher_imgui PROPERTY SOURCES "${_imgui}/backends/imgui_impl_sdlrenderer.cpp")
target_link_libraries(vantorelium_launcher_imgui PUBLIC vantorelium_imgui)
target_link_options(carrowdunes-launcher PRIVATE -mwindows)
set_target_properties(carrowdunes-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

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
  platform/windows/tests/thread_exit_order_test.cpp
  launcher/tests/pure_logic_test.cpp
  render/rhi/d3d12/tests/d3d12_logic_tests.cpp
  render/rhi/d3d12/tests/d3d12_device_tests.cpp
  render/rhi/d3d12/tests/d3d12_failure_tests.cpp
)
# Its sources compile in batches of eight, as the Linux test programs' do, over GoogleTest's and
# GoogleMock's headers precompiled once (parsing, not code generation, is most of a test file's
# compile). Files that share helper names with another file of the program compile alone.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/windows_check_pch/pch.cpp" CONTENT "// The precompiled test headers' own unit.\n")
add_library(windows_check_pch STATIC "${CMAKE_BINARY_DIR}/windows_check_pch/pch.cpp")
target_link_libraries(windows_check_pch PRIVATE gtest gmock)
# A precompiled header serves only units with the same macros (the Windows headers test some of
# them): it takes the test program's.
target_compile_definitions(windows_check_pch PRIVATE $<TARGET_PROPERTY:windows_check_tests,COMPILE_DEFINITIONS>)
target_precompile_headers(windows_check_pch PRIVATE
  "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
set_target_properties(windows_check_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
target_precompile_headers(windows_check_tests REUSE_FROM windows_check_pch)
# As in the Linux sanitizer build, the test program's own sources compile at -O0: the libraries
# they check keep the build's optimisation, and the test bodies (mostly GoogleTest's macros) cost
# more to optimise than to run. The precompiled header is made with the same level.
target_compile_options(windows_check_pch PRIVATE -O0)
target_compile_options(windows_check_tests PRIVATE -O0)
set_source_files_properties(
  render/dlist/tests/family_tests.cpp render/dlist/tests/frame_tests.cpp
  render/textures/tests/texture_decode_vulkan_tests.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The guest side's tests batch among themselves, apart from the Windows side: their names (MulDiv,
# the console's types) meet the Windows headers' in a batch. Two batches; the frame test alone (its
# constants share names with the end-to-end test's).
add_library(windows_check_guest_tests OBJECT
  generated/tests/synth_storage_test.cpp
  generated/tests/synth_loader_test.cpp
  generated/tests/synth_mixer_test.cpp
  generated/tests/synth_chain_test.cpp
  generated/tests/memory_string_test.cpp
  generated/tests/matrix_trig_test.cpp
  runtime/tests/rdram_test.cpp
  runtime/rsp/tests/vector_unit_test.cpp
  generated/tests/synth_end_to_end_test.cpp
  generated/rsp/tests/audio_fixture.cpp
  generated/testing/guest_machine.cpp
  generated/tests/synth_frame_test.cpp
)
set_target_properties(windows_check_guest_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
set_source_files_properties(
  generated/tests/synth_storage_test.cpp generated/tests/synth_loader_test.cpp generated/tests/synth_mixer_test.cpp
  generated/tests/synth_chain_test.cpp generated/tests/memory_string_test.cpp generated/tests/matrix_trig_test.cpp
  runtime/tests/rdram_test.cpp runtime/rsp/tests/vector_unit_test.cpp
  PROPERTIES UNITY_GROUP guest_units)
set_source_files_properties(
  generated/tests/synth_end_to_end_test.cpp generated/rsp/tests/audio_fixture.cpp generated/testing/guest_machine.cpp
  PROPERTIES UNITY_GROUP guest_end_to_end)
target_precompile_headers(windows_check_guest_tests REUSE_FROM windows_check_pch)
target_compile_options(windows_check_guest_tests PRIVATE -O0)
target_link_libraries(windows_check_guest_tests PUBLIC vantorelium_common vantorelium_guest vantorelium_runtime
                      vantorelium_audio_ucode vantorelium_rsp gtest gmock)
# The test program's macros, as the precompiled header was made with them.
target_compile_definitions(windows_check_guest_tests PRIVATE $<TARGET_PROPERTY:windows_check_tests,COMPILE_DEFINITIONS>)
target_link_libraries(windows_check_tests PRIVATE windows_check_guest_tests)
# The wine detection behind the automatic graphics API (the core's configuration file), and the
# core's system services in their Windows forms; the core library is linked below.
target_sources(windows_check_tests PRIVATE platform/windows/tests/wine_detection_test.cpp
               platform/windows/tests/system_services_windows_test.cpp)
target_sources(windows_check_tests PRIVATE platform/windows/tests/vulkan_under_wine_test.cpp)
target_sources(windows_check_tests PRIVATE common/tests/rom_fixtures.cpp
               platform/windows/tests/rom_reading_windows_test.cpp)
# The launcher's Steam side: key-value files, accounts on a temporary Steam tree, process
# classification, adding the shortcut, artwork checks, and the Windows services (Toolhelp, the
# registry, WinHTTP).
target_sources(windows_check_tests PRIVATE
  launcher/tests/launcher_fixtures.cpp launcher/tests/steam_vdf_test.cpp launcher/tests/steam_accounts_test.cpp
  launcher/tests/steam_process_test.cpp launcher/tests/steam_shortcut_test.cpp launcher/tests/artwork_test.cpp
  launcher/tests/windows_services_test.cpp)
target_link_libraries(windows_check_tests PRIVATE vantorelium_launcher_core ws2_32 nlohmann_json::nlohmann_json
                      glimra_rhi)
# The renderer's logic tests on the null backend: display lists, the core's frame stream and
# framebuffers, shader keys and libraries, and the texture cache.
add_library(dravix_dlist_test_kit_windows STATIC render/dlist/tests/dlist_test_kit.cpp)
target_link_libraries(dravix_dlist_test_kit_windows PUBLIC dravix_dlist gtest)
target_compile_options(dravix_dlist_test_kit_windows PRIVATE -O0)
target_sources(windows_check_tests PRIVATE
  render/dlist/tests/math_tests.cpp render/dlist/tests/detection_tests.cpp render/dlist/tests/interpreter_tests.cpp
  render/dlist/tests/geometry_tests.cpp render/dlist/tests/raster_tests.cpp render/dlist/tests/tmem_tests.cpp
  render/dlist/tests/frame_tests.cpp render/dlist/tests/family_tests.cpp render/dlist/tests/s2dex_tests.cpp
  render/dlist/tests/random_list_tests.cpp render/dlist/tests/frame_end_tests.cpp
  render/core/tests/framebuffer_manager_tests.cpp render/core/tests/workload_tests.cpp
  render/core/tests/gpu_resources_tests.cpp render/core/tests/buffer_uploader_tests.cpp
  render/core/tests/framebuffer_renderer_tests.cpp
  render/core/tests/frame_stream_tests.cpp render/core/tests/transfer_vulkan_tests.cpp
  render/shaders/tests/descriptor_sets_tests.cpp render/shaders/tests/shader_library_tests.cpp
  render/shaders/tests/shader_key_tests.cpp render/shaders/tests/raster_ubershader_tests.cpp
  render/shaders/tests/shader_compiler_tests.cpp render/shaders/tests/dxc_shader_compiler_tests.cpp
  render/shaders/tests/shader_cache_tests.cpp
  render/textures/tests/tmem_hash_tests.cpp render/textures/tests/texture_cache_tests.cpp
  render/textures/tests/replacement_tests.cpp)
target_link_libraries(windows_check_tests PRIVATE dravix_dlist_test_kit_windows dravix_core glimra_shaders
                      glimra_textures glimra_rhi_null PkgConfig::XXHASH)
# The Vulkan tests on the software device through wine's Vulkan bridge: the backend's device and
# rendering, the shader library's pipelines, texture decoding, and display lists rendered into
# guest memory. Under wine the validation layer is not loaded (the runner picks the driver).
glimra_spirv_header(_triangle_vert render/rhi/vulkan/tests/shaders/triangle.vert triangle.vert.h kTriangleVert)
glimra_spirv_header(_solid_frag render/rhi/vulkan/tests/shaders/solid.frag solid.frag.h kSolidFrag)
glimra_spirv_header(_fill_comp render/rhi/vulkan/tests/shaders/fill.comp fill.comp.h kFillComp)
target_sources(windows_check_tests PRIVATE ${_triangle_vert} ${_solid_frag} ${_fill_comp}
  render/rhi/vulkan/tests/vulkan_device_tests.cpp render/rhi/vulkan/tests/vulkan_rendering_tests.cpp
  render/shaders/tests/shader_vulkan_tests.cpp render/textures/tests/texture_decode_vulkan_tests.cpp
  render/dlist/tests/render_to_ram_vulkan_tests.cpp render/dlist/tests/picture_files.cpp)
target_include_directories(windows_check_tests PRIVATE "${CMAKE_BINARY_DIR}")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/pictures")
target_compile_definitions(windows_check_tests PRIVATE VANTORELIUM_PICTURE_DIR="${CMAKE_BINARY_DIR}/pictures")
target_link_libraries(windows_check_tests PRIVATE stb)
# The renderer window's Win32 form (DPI awareness, the monitor's refresh rate, moves, the message
# hook) and the inspector host on Vulkan and Direct3D 12 with SDL or Win32 input.
target_sources(windows_check_tests PRIVATE platform/windows/tests/renderer_window_windows_test.cpp
               platform/windows/tests/inspector_host_windows_test.cpp)
target_link_libraries(windows_check_tests PRIVATE dravix_inspector_host)
# Under wine a rooted path without a drive is on the drive of the working folder (Z:, the host's /).
target_compile_definitions(windows_check_tests PRIVATE VANTORELIUM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(windows_check_tests PRIVATE vantorelium_common vantorelium_guest
                      vantorelium_runtime vantorelium_audio_ucode vantorelium_rsp glimra_rhi_d3d12 gtest gmock gtest_main)

enable_testing()
# DXGI under wine needs a display: the program runs under Xvfb when it is there. The wine tests
# share one prefix, whose server holds the display of the run that started it, and some end that
# server: they run one at a time.
find_program(VANTORELIUM_XVFB_RUN xvfb-run)
if(VANTORELIUM_XVFB_RUN)
  add_test(NAME windows_check_tests
           COMMAND ${VANTORELIUM_XVFB_RUN} -a ${VANTORELIUM_WINE} $<TARGET_FILE:windows_check_tests>)
else()
  add_test(NAME windows_check_tests COMMAND windows_check_tests)
endif()
set_tests_properties(windows_check_tests PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 300
                     ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")

# SDL2.dll through the delay-load hook: found in "lib" beside the program, and exit 126 with the
# loader's line when the folder has no SDL2.dll (a copy of the program in a folder without "lib").
# The second runs without a display, so the message box cannot wait for a click.
add_executable(sdl_delay_load_probe platform/windows/sdl_delay_load_probe.cpp)
target_link_libraries(sdl_delay_load_probe PRIVATE vantorelium_common vantorelium_sdl2)
add_custom_command(TARGET sdl_delay_load_probe POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sdl_delay_load_probe>
                           "${CMAKE_BINARY_DIR}/without-lib/sdl_delay_load_probe.exe")
set(_wine_env "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
add_test(NAME windows_sdl_delay_load COMMAND ${VANTORELIUM_WINE} $<TARGET_FILE:sdl_delay_load_probe>)
set_tests_properties(windows_sdl_delay_load PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 120 ENVIRONMENT "${_wine_env}"
                     PASS_REGULAR_EXPRESSION "SDL 2\\.[0-9]+\\.[0-9]+ loaded from lib")
add_test(NAME windows_sdl_missing_library
         COMMAND sh -c "env -u DISPLAY \"$0\" \"$1\"; status=$?; echo \"exit $status\"; test $status -eq 126"
                 ${VANTORELIUM_WINE} "${CMAKE_BINARY_DIR}/without-lib/sdl_delay_load_probe.exe")
set_tests_properties(windows_sdl_missing_library PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 120
                     ENVIRONMENT "${_wine_env}"
                     PASS_REGULAR_EXPRESSION "Vantorelium: cannot load lib/SDL2\\.dll \\(Windows error [0-9]+\\)\\.")

# dxcompiler.dll through the delay-load hook, as the shader compiler makes it: a stand-in library in
# the "lib" folder of a probe is loaded from there at the first call; a copy of the probe without
# "lib" that calls the entry point ends with the loader's line and exit 126.
add_library(dxcompiler_stand_in SHARED platform/windows/dxcompiler_stand_in.c)
set_target_properties(dxcompiler_stand_in PROPERTIES OUTPUT_NAME dxcompiler PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/dxc-stand-in/lib")
add_executable(dxc_delay_load_probe platform/windows/dxc_delay_load_probe.cpp)
target_link_libraries(dxc_delay_load_probe PRIVATE glimra_shaders)
set_target_properties(dxc_delay_load_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/dxc-stand-in")
add_dependencies(dxc_delay_load_probe dxcompiler_stand_in)
add_custom_command(TARGET dxc_delay_load_probe POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dxc_delay_load_probe>
                           "${CMAKE_BINARY_DIR}/without-lib/dxc_delay_load_probe.exe")
add_test(NAME windows_dxc_delay_load COMMAND ${VANTORELIUM_WINE} $<TARGET_FILE:dxc_delay_load_probe>)
set_tests_properties(windows_dxc_delay_load PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 120
                     ENVIRONMENT "${_wine_env}" PASS_REGULAR_EXPRESSION "dxcompiler\\.dll loaded from lib")
add_test(NAME windows_dxc_missing_library
         COMMAND sh -c "env -u DISPLAY \"$0\" \"$1\" direct; status=$?; echo \"exit $status\"; test $status -eq 126"
                 ${VANTORELIUM_WINE} "${CMAKE_BINARY_DIR}/without-lib/dxc_delay_load_probe.exe")
set_tests_properties(windows_dxc_missing_library PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 120
                     ENVIRONMENT "${_wine_env}"
                     PASS_REGULAR_EXPRESSION "Vantorelium: cannot load lib/dxcompiler\\.dll \\(Windows error [0-9]+\\)\\.")

# The game executable built with the digest of the tests' synthetic image (as the Linux tests do),
# started under wine: it must reach the same end as on Linux (scripts/windows-game-check.sh).
set(VANTORELIUM_LINUX_GAME "" CACHE FILEPATH "The Linux build's synthetic-digest game, the reference run (optional)")
add_executable(synthetic_rom_tool frontend/tests/synthetic_rom_digest_tool.cpp common/tests/rom_fixtures.cpp)
target_link_libraries(synthetic_rom_tool PRIVATE vantorelium_common PkgConfig::XXHASH)
set_target_properties(synthetic_rom_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
set(_synthetic_header "${CMAKE_BINARY_DIR}/synthetic_rom/synthetic_rom_sha256.h")
add_custom_command(OUTPUT "${_synthetic_header}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/synthetic_rom"
  COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
          ${VANTORELIUM_WINE} $<TARGET_FILE:synthetic_rom_tool> "${_synthetic_header}"
  DEPENDS synthetic_rom_tool
  COMMENT "Digest of the synthetic test ROM (under wine)")
add_executable(vantorelium_synthetic_game frontend/main.cpp "${_synthetic_header}")
target_include_directories(vantorelium_synthetic_game PRIVATE "${CMAKE_BINARY_DIR}/synthetic_rom")
target_compile_definitions(vantorelium_synthetic_game PRIVATE
                           VANTORELIUM_TEST_ROM_SHA256_HEADER="synthetic_rom_sha256.h")
target_link_libraries(vantorelium_synthetic_game PRIVATE vantorelium_frontend vantorelium_runtime)
target_link_options(vantorelium_synthetic_game PRIVATE -mwindows)
set_target_properties(vantorelium_synthetic_game PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
add_test(NAME windows_game_startup
         COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-game-check.sh" "${CMAKE_BINARY_DIR}"
                 "${VANTORELIUM_LINUX_GAME}")
set_tests_properties(windows_game_startup PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 300)

# The launcher under wine: --version prints and exits 0, and its window opens under Xvfb
# (scripts/windows-launcher-check.sh, with a small probe that looks for the window by its title).
add_executable(window_probe platform/windows/window_probe.cpp)
target_link_options(window_probe PRIVATE -municode)
set_target_properties(window_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
add_test(NAME windows_launcher COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-launcher-check.sh"
                                       "${CMAKE_BINARY_DIR}")
set_tests_properties(windows_launcher PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 300)
# Artwork downloads through WinHTTP from a local HTTPS server (scripts/windows-winhttp-check.sh).
add_executable(winhttp_download_probe launcher/tests/winhttp_download_probe.cpp)
target_link_libraries(winhttp_download_probe PRIVATE vantorelium_launcher_core crypt32)
set_target_properties(winhttp_download_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
add_test(NAME windows_winhttp_download COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/windows-winhttp-check.sh"
                                               "${CMAKE_BINARY_DIR}")
set_tests_properties(windows_winhttp_download PROPERTIES LABELS "windows" RUN_SERIAL TRUE TIMEOUT 120)

# The game on the synthetic cartridge under wine, against the Linux build's run.
include(cmake/WindowsScenario.cmake)
