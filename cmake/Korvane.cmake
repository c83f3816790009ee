include_guard(GLOBAL)
include(GoogleTest)

# The leak checker's suppressions, linked into every program that runs under the AddressSanitizer. Compiled
# once as an object library; programs take its object through KORVANE_LSAN_SUPPRESSIONS.
add_library(kv_lsan_suppressions OBJECT ${CMAKE_SOURCE_DIR}/tests/LsanSuppressions.cpp)
set(KORVANE_LSAN_SUPPRESSIONS $<TARGET_OBJECTS:kv_lsan_suppressions>)

# Each test program runs as one ctest test (or a few shards of it), so a test run starts a few hundred
# processes rather than one per test: loading the libraries a program links (ffmpeg's alone pulls in about a
# hundred) costs more than most tests. KORVANE_TEST_EACH registers every test on its own instead.
option(KORVANE_TEST_EACH "Register every GoogleTest test as its own ctest test" OFF)
# GCC takes a precompiled header only where it fits and parses the header otherwise; clang refuses to
# compile a file whose flags differ from the header's in any of several ways (-pthread, macros), which the
# test programs' package flags do. clang parses the headers fast enough without.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_korvane_pch_default ON)
else()
  set(_korvane_pch_default OFF)
endif()
option(KORVANE_TEST_PCH "Precompile the GoogleTest headers once for every test program" ${_korvane_pch_default})
# Test code is compiled for a quick build rather than for speed: its own work is small beside the libraries'
# (which keep the build type's level), and code generation is most of a test file's compile time.
set(KORVANE_TEST_OPT "-Og" CACHE STRING "Optimisation flag of the test programs' own sources (empty: the build type's)")
set(KORVANE_UNITY_BATCH 8 CACHE STRING
  "Compile the sources of a library or test program in batches of this many per unit (0: one unit per source)")
# The mutation runs (scripts/mutants.py) compile the libraries file by file, so that a changed line recompiles one
# file, and keep the test programs, which they never change, in the batches every other tree has cached.
set(KORVANE_TEST_UNITY_BATCH "" CACHE STRING "Batch size of the test programs' sources (empty: KORVANE_UNITY_BATCH)")

# korvane_unity(TARGET SOURCES ...)
# Adds SOURCES to TARGET, in batches of KORVANE_UNITY_BATCH files compiled as one unit each when that is set:
# headers are read once per batch instead of once per file. The batch files include their sources by paths
# relative to the build folder, so that a compiler cache shared between clones finds them in any clone.
# C sources, and files marked KORVANE_UNITY_SKIP, are compiled alone. The batches follow the source lists only,
# so that they change when a CMakeLists.txt does: a batched source keeps its using-directives out of file scope
# (scripts/check_unity.py), as they would reach every file after it in its batch.
function(korvane_unity target)
  set(batch_size ${KORVANE_UNITY_BATCH})
  set(alone "")
  set(batched "")
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(skip ${abs} KORVANE_UNITY_SKIP)
    if(batch_size GREATER 1 AND abs MATCHES "\\.cpp$" AND NOT skip AND NOT src MATCHES "^\\$<")
      list(APPEND batched ${abs})
    else()
      list(APPEND alone ${src})
    endif()
  endforeach()
  list(LENGTH batched n)
  if(n LESS 2)
    target_sources(${target} PRIVATE ${alone} ${batched})
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  # A target may take sources from several calls (and folders): its batches are numbered on.
  get_target_property(index ${target} KORVANE_UNITY_NEXT)
  if(NOT index)
    set(index 0)
  endif()
  set(count 0)
  set(content "")
  set(units "")
  foreach(abs ${batched})
    file(RELATIVE_PATH rel ${dir} ${abs})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch_size)
      set(unit ${dir}/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}")
      list(APPEND units ${unit})
      math(EXPR index "${index} + 1")
      set(count 0)
      set(content "")
    endif()
  endforeach()
  if(count GREATER 0)
    set(unit ${dir}/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}")
    list(APPEND units ${unit})
    math(EXPR index "${index} + 1")
  endif()
  set_target_properties(${target} PROPERTIES KORVANE_UNITY_NEXT ${index})
  target_sources(${target} PRIVATE ${alone} ${units})
endfunction()

# korvane_unity_skip(SOURCES ...)
# Sources that define a file-local name which another source of their target defines too: they are compiled
# alone rather than in a batch.
function(korvane_unity_skip)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES KORVANE_UNITY_SKIP ON)
endfunction()

# korvane_library(NAME SOURCES ... [LIBS ...])
# A static library of project code, with the source root on the include path.
function(korvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC)
  korvane_unity(${name} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

set_property(GLOBAL PROPERTY KORVANE_TSAN_TESTS "")

# korvane_register_units(TARGET LIBS ...)
# The registration lists that the main of TARGET calls (tests/TestMain.cpp), chosen by the project libraries
# it links: the runtime's for everything on the runtime, the video units' for everything on video, the
# analytics units' for everything on analytics.
function(korvane_register_units target)
  _korvane_register_level(level ${ARGN})
  _korvane_register_definitions(defs ${level})
  if(defs)
    target_compile_definitions(${target} PRIVATE ${defs})
  endif()
endfunction()

# How many registration lists a program on LIBS runs: 0 none, 1 the runtime's, 2 also the video units', 3 also
# the analytics units'.
function(_korvane_register_level out)
  set(libs ${ARGN})
  set(level 0)
  if(libs MATCHES "(^|;)(kv_core|kv_zrdjson|kv_video|kv_display|kv_analytics|kv_codec)(;|$)")
    set(level 1)
  endif()
  if(libs MATCHES "(^|;)(kv_video|kv_display|kv_analytics|kv_codec)(;|$)")
    set(level 2)
  endif()
  if(libs MATCHES "(^|;)(kv_analytics|kv_codec)(;|$)")
    set(level 3)
  endif()
  set(${out} ${level} PARENT_SCOPE)
endfunction()

function(_korvane_register_definitions out level)
  set(defs "")
  if(level GREATER_EQUAL 1)
    list(APPEND defs KORVANE_REGISTER_RUNTIME=1)
  endif()
  if(level GREATER_EQUAL 2)
    list(APPEND defs KORVANE_REGISTER_VIDEO=1)
  endif()
  if(level GREATER_EQUAL 3)
    list(APPEND defs KORVANE_REGISTER_ANALYTICS=1)
  endif()
  set(${out} ${defs} PARENT_SCOPE)
endfunction()

# The test main as an object library per registration level, compiled once instead of once per program.
# Test objects are compiled position-independent (-fPIC) like the Qt ones, so that one precompiled
# GoogleTest header serves every test program.
function(_korvane_test_main out level)
  set(main kv_test_main_${level})
  if(NOT TARGET ${main})
    add_library(${main} OBJECT ${CMAKE_SOURCE_DIR}/tests/TestMain.cpp ${CMAKE_SOURCE_DIR}/tests/AllocFailure.cpp)
    _korvane_register_definitions(defs ${level})
    target_compile_definitions(${main} PRIVATE ${defs})
    target_include_directories(${main} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${main} PRIVATE GTest::gtest GTest::gmock)
    _korvane_test_pch(${main})
  endif()
  set(${out} ${main} PARENT_SCOPE)
endfunction()

# The GoogleTest and GoogleMock headers precompiled once (by a tiny program that owns them) and reused by
# every test object.
function(_korvane_test_pch target)
  target_compile_options(${target} PRIVATE -fPIC ${KORVANE_TEST_OPT})
  if(KORVANE_COVERAGE)
    # Only the fuzz programs' reach is measured: the test programs' own code needs no counters.
    target_compile_options(${target} PRIVATE -fno-profile-instr-generate -fno-coverage-mapping)
  endif()
  if(NOT KORVANE_TEST_PCH)
    return()
  endif()
  if(NOT TARGET kv_test_pch)
    add_library(kv_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/TestPch.cpp)
    target_link_libraries(kv_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(kv_test_pch PRIVATE -fPIC ${KORVANE_TEST_OPT})
    target_precompile_headers(kv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic>
      <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex> <set> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM kv_test_pch)
endfunction()

# korvane_test(NAME LABEL label SOURCES ... [LIBS ...] [TSAN] [ASAN] [EACH] [SHARDS n] [COST seconds])
# A GoogleTest program with the project test main (tests/TestMain.cpp, which calls the registration lists of
# what it links), registered with ctest as one labelled test, or as n shards for a program that runs long
# (COST, its rough running time, lets ctest start it early). TSAN marks the program for the ThreadSanitizer
# run (target tsan_tests, label "tsan"), ASAN for the AddressSanitizer run (target asan_tests, label "asan").
# EACH runs every test of the program in a process of its own (tests of a library's load and unload).
function(korvane_test name)
  cmake_parse_arguments(A "TSAN;ASAN;EACH" "LABEL;SHARDS;COST" "SOURCES;LIBS" ${ARGN})
  _korvane_register_level(level ${A_LIBS})
  _korvane_test_main(main ${level})
  add_executable(${name} $<TARGET_OBJECTS:${main}> ${KORVANE_LSAN_SUPPRESSIONS})
  if(NOT KORVANE_TEST_UNITY_BATCH STREQUAL "")
    set(KORVANE_UNITY_BATCH ${KORVANE_TEST_UNITY_BATCH})
  endif()
  korvane_unity(${name} ${A_SOURCES})
  # In a batch a test file is an included file, and GCC then takes a fixture in its anonymous namespace for a
  # header's type that a test class derives from.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  _korvane_test_pch(${name})
  set(labels ${A_LABEL})
  if(A_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY KORVANE_TSAN_TESTS ${name})
  endif()
  if(A_ASAN)
    list(APPEND labels asan)
    set_property(GLOBAL APPEND PROPERTY KORVANE_ASAN_TESTS ${name})
  endif()
  # The widget suites draw off screen: each entry carries that platform itself, so that a plain ctest on a
  # machine without a display runs them as the test command does.
  set(gui_env "QT_QPA_PLATFORM=offscreen")
  if(KORVANE_COVERAGE)
    # The shared libraries a test loads carry the profile runtime; their counts are not wanted here.
    string(APPEND gui_env ";LLVM_PROFILE_FILE=/dev/null")
  endif()
  if(KORVANE_TEST_EACH OR A_EACH)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 300)
    # gtest_discover_tests flattens a list of labels into separate arguments, so the labels are set by a
    # script that ctest runs after the discovered tests are included.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\""
      " ENVIRONMENT \"${gui_env}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  else()
    # The program's tests in SHARDS processes (GoogleTest's own sharding), each one ctest test.
    if(NOT A_SHARDS)
      set(A_SHARDS 1)
    endif()
    math(EXPR last "${A_SHARDS} - 1")
    foreach(shard RANGE ${last})
      set(test ${name})
      if(A_SHARDS GREATER 1)
        set(test ${name}.${shard})
      endif()
      add_test(NAME ${test} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 1500
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${shard};${gui_env}")
      if(A_COST)
        set_tests_properties(${test} PROPERTIES COST ${A_COST})
      endif()
    endforeach()
  endif()
endfunction()

# korvane_fuzz(NAME SOURCES ... [LIBS ...] [CALLS] [DICT FILE] [MAX_LEN N] [BOX_RUNS N])
# A fuzz target and a ctest test labelled "fuzz" that runs every file of fuzz/corpus/NAME through its entry
# point once. With KORVANE_FUZZ (clang) the target is a libFuzzer program, which runs the files it is given
# and stops, so it serves as its own replay; otherwise a replay program (fuzz/ReplayMain.cpp) takes its place.
# CALLS links the call fuzzers' shared pieces (fuzz/calls), which replace the allocation functions. DICT names
# the program's libFuzzer dictionary. BOX_RUNS adds, with KORVANE_FUZZ, a test "fuzzbox.NAME" that fuzzes for
# that many inputs from the seed corpus with a fixed seed (fuzz/run_box.sh), inputs of at most MAX_LEN bytes.
add_library(kv_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
function(korvane_fuzz name)
  cmake_parse_arguments(A "CALLS" "DICT;MAX_LEN;BOX_RUNS" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set(extra ${KORVANE_LSAN_SUPPRESSIONS})
  if(A_CALLS)
    list(APPEND extra $<TARGET_OBJECTS:kv_fuzz_calls>)
  endif()
  if(KORVANE_FUZZ)
    set(program fuzz_${name})
    add_executable(${program} ${A_SOURCES} ${extra})
    if(NOT A_MAX_LEN)
      set(A_MAX_LEN 4096)
    endif()
    set(dict "")
    if(A_DICT)
      get_filename_component(dict ${A_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    # One line per program for scripts/fuzz.sh: name, program, input bound, corpus, dictionary.
    set_property(GLOBAL APPEND PROPERTY KORVANE_FUZZ_MANIFEST
      "${name} $<TARGET_FILE:${program}> ${A_MAX_LEN} ${corpus} ${dict}")
    target_compile_options(${program} PRIVATE -fsanitize=fuzzer)
    if(A_CALLS)
      # libFuzzer's runtime is compiled without exceptions, and it holds copies of standard templates the
      # program uses too (a vector of strings' copy): linked first, as the driver links it, its copies win, and
      # an allocation the program fails on purpose inside one unwinds without the template's cleanups (a false
      # leak). After the program's objects, the program's own copies are the ones linked.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-x86_64.a
                      OUTPUT_VARIABLE fuzzer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      target_link_options(${program} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_libraries(${program} PRIVATE -Wl,--whole-archive ${fuzzer_runtime} -Wl,--no-whole-archive)
    else()
      target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    endif()
    # libFuzzer takes a folder for a corpus to grow; the replay hands it the seed files themselves.
    file(GLOB seeds CONFIGURE_DEPENDS ${corpus}/*)
    list(SORT seeds)
    add_test(NAME fuzz.${name} COMMAND ${program} ${seeds})
    if(A_BOX_RUNS)
      add_test(NAME fuzzbox.${name}
        COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_box.sh $<TARGET_FILE:${program}> ${corpus}
          ${CMAKE_CURRENT_BINARY_DIR}/box-${name} ${A_BOX_RUNS} ${A_MAX_LEN} ${dict})
      set_tests_properties(fuzzbox.${name} PROPERTIES LABELS fuzz TIMEOUT 1200)
    endif()
  else()
    set(program fuzz_${name}_replay)
    add_executable(${program} ${A_SOURCES} $<TARGET_OBJECTS:kv_fuzz_replay_main> ${extra})
    add_test(NAME fuzz.${name} COMMAND ${program} ${corpus})
  endif()
  target_link_libraries(${program} PRIVATE ${A_LIBS})
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY KORVANE_FUZZ_REPLAYS ${program})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(KORVANE_COVERAGE)
    # The replay writes what it executed, one file per module (the program, each shared library of the tree it
    # loads), into a folder that fuzz.coverage_start empties first; fuzz.coverage reads them all.
    target_link_options(${program} PRIVATE ${KORVANE_COVERAGE_LINK})
    set_tests_properties(fuzz.${name} PROPERTIES
      ENVIRONMENT "LLVM_PROFILE_FILE=${CMAKE_BINARY_DIR}/fuzz-profiles/${name}-%m.profraw"
      FIXTURES_REQUIRED fuzz_profiles_start FIXTURES_SETUP fuzz_profiles)
    if(KORVANE_FUZZ AND A_BOX_RUNS)
      set_tests_properties(fuzzbox.${name} PROPERTIES ENVIRONMENT "LLVM_PROFILE_FILE=/dev/null")
    endif()
  endif()
endfunction()

# korvane_bench(NAME SOURCES ... [LIBS ...])
function(korvane_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
