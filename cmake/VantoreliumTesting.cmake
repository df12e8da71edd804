# Helpers for test and benchmark programs.
#
#   vantorelium_add_test(NAME <name> LABEL <area> SOURCES ... [LIBS ...] [XVFB] [ENV ...] [COST <n>])
#     One GoogleTest program. Its tests are listed to CTest one by one (VANTORELIUM_TEST_PER_CASE,
#     the default) or the whole program is one CTest entry (each process start of a sanitizer build
#     costs a few tenths of a second, which over two thousand cases adds up); with XVFB the whole
#     program runs as one CTest entry under xvfb-run. COST (CTest starts the dearest entries
#     first) goes on whichever entries the program has: its name names a test only when the
#     program is one entry.
#   vantorelium_add_benchmark(NAME <name> SOURCES ... [LIBS ...] [XVFB] [ENV ...] [ARGS ...] [OPTIMIZED])
#     One Google Benchmark program, registered to CTest (label "benchmark") as a short smoke run;
#     with XVFB it runs under xvfb-run; ARGS are added to the smoke run's; with OPTIMIZED its own
#     sources keep the build's optimisation in sanitizer builds too (see below). A benchmark that
#     reports an error (SkipWithError: the library still ends the program with status 0) fails its
#     entry.

if(VANTORELIUM_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  include(GoogleTest)
  # GoogleTest's and GoogleMock's headers, precompiled once for every test program (they are the
  # larger part of compiling a test file). The flags are the whole build's, so one header serves.
  # Not in sanitizer builds: their test sources compile at -O0 in batches, where loading the
  # precompiled header costs about what it saves.
  if(VANTORELIUM_TEST_PCH AND VANTORELIUM_SANITIZE STREQUAL "")
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/test_pch/test_pch.cpp" CONTENT "// The precompiled test headers' own unit.\n")
    add_library(vantorelium_test_pch STATIC "${CMAKE_BINARY_DIR}/test_pch/test_pch.cpp")
    target_link_libraries(vantorelium_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(vantorelium_test_pch PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
  endif()
endif()

# What every test and benchmark program's own sources share. A program's own sources compile in
# one batch (VANTORELIUM_TEST_UNITY_BATCH_SIZE, 0 by default: one compiler run parses GoogleTest,
# GoogleMock and the project's headers once per program, where each file alone parses them again),
# so helpers in a test file's anonymous namespace must have names of their own within the program:
# a file whose helpers share names with another file's keeps them in a namespace named after the
# file. In sanitizer builds the test sources compile at -O0: the code they
# check (the libraries) keeps the build's optimisation and instrumentation, and the test bodies
# themselves, mostly expansions of GoogleTest's macros, cost twice as much to optimise as to run.
function(vantorelium_test_program_options target)
  cmake_parse_arguments(O "OPTIMIZED" "" "" ${ARGN})
  if(VANTORELIUM_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTORELIUM_TEST_UNITY_BATCH_SIZE})
  endif()
  if(NOT VANTORELIUM_SANITIZE STREQUAL "" AND NOT O_OPTIMIZED)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

function(vantorelium_add_test)
  if(NOT VANTORELIUM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "XVFB" "NAME;LABEL;TIMEOUT;XVFB_SCREEN;COST" "SOURCES;LIBS;ENV" ${ARGN})
  # XVFB_SCREEN: the virtual display's screen (WxHxD) for a program whose windows need more room.
  if(NOT T_XVFB_SCREEN)
    set(T_XVFB_SCREEN 1280x1024x24)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(TARGET vantorelium_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM vantorelium_test_pch)
  endif()
  vantorelium_test_program_options(${T_NAME})
  if(T_XVFB)
    # -noreset: the server must not regenerate when a test's last client disconnects, or the next
    # test's connection can arrive mid-reset on a loaded machine.
    add_test(NAME ${T_NAME} COMMAND xvfb-run -a -s "-screen 0 ${T_XVFB_SCREEN} -noreset" $<TARGET_FILE:${T_NAME}>)
    # Parallel xvfb-run -a calls can pick the same display number; run them one at a time. Their
    # time-out as their cost unless COST is given: CTest starts the dearest first (a fresh build
    # folder has no times of its own), so these long, one-at-a-time programs run beside the others
    # rather than alone after them.
    if(NOT T_COST)
      set(T_COST ${T_TIMEOUT})
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "${T_ENV}" RESOURCE_LOCK xvfb COST ${T_COST})
  elseif(VANTORELIUM_TEST_PER_CASE)
    set(_cost)
    if(T_COST)
      set(_cost COST ${T_COST})
    endif()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}" ${_cost})
  else()
    # The whole program in one process: its cases' time-out summed, at least the default.
    math(EXPR _timeout "${T_TIMEOUT} * 4")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${_timeout} ENVIRONMENT "${T_ENV}")
    if(T_COST)
      set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
    endif()
  endif()
endfunction()

# What Google Benchmark prints for a benchmark that reported an error.
set(VANTORELIUM_BENCHMARK_ERROR_PATTERN "ERROR OCCURRED")

# One CTest entry for a benchmark program: `test` runs `target` with `ARGS`, failing on an error
# line as well as on its exit status.
function(vantorelium_benchmark_test test target)
  cmake_parse_arguments(E "XVFB" "" "ARGS;ENV" ${ARGN})
  if(E_XVFB)
    add_test(NAME ${test} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" $<TARGET_FILE:${target}> ${E_ARGS})
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK xvfb)
  else()
    add_test(NAME ${test} COMMAND ${target} ${E_ARGS})
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "benchmark" TIMEOUT 600 ENVIRONMENT "${E_ENV}"
                       FAIL_REGULAR_EXPRESSION "${VANTORELIUM_BENCHMARK_ERROR_PATTERN}")
endfunction()

function(vantorelium_add_benchmark)
  if(NOT VANTORELIUM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(B "XVFB;OPTIMIZED" "NAME" "SOURCES;LIBS;ENV;ARGS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(B_OPTIMIZED)
    vantorelium_test_program_options(${B_NAME} OPTIMIZED)
  else()
    vantorelium_test_program_options(${B_NAME})
  endif()
  if(B_XVFB)
    vantorelium_benchmark_test(${B_NAME} ${B_NAME} XVFB ARGS --benchmark_min_time=0.01 ${B_ARGS} ENV ${B_ENV})
  else()
    vantorelium_benchmark_test(${B_NAME} ${B_NAME} ARGS --benchmark_min_time=0.01 ${B_ARGS} ENV ${B_ENV})
  endif()
endfunction()
