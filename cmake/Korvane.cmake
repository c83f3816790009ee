include_guard(GLOBAL)
include(GoogleTest)

# The leak checker's suppressions, linked into every program that runs under the AddressSanitizer.
set(KORVANE_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/LsanSuppressions.cpp)

# korvane_library(NAME SOURCES ... [LIBS ...])
# A static library of project code, with the source root on the include path.
function(korvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

set_property(GLOBAL PROPERTY KORVANE_TSAN_TESTS "")

# korvane_register_units(TARGET LIBS ...)
# The registration lists that the main of TARGET calls (tests/TestMain.cpp), chosen by the project libraries
# it links: the runtime's for everything on the runtime, the video units' for everything on video, the
# analytics units' for everything on analytics.
function(korvane_register_units target)
  set(libs ${ARGN})
  if(libs MATCHES "(^|;)(kv_core|kv_zrdjson|kv_video|kv_display|kv_analytics|kv_codec)(;|$)")
    target_compile_definitions(${target} PRIVATE KORVANE_REGISTER_RUNTIME=1)
  endif()
  if(libs MATCHES "(^|;)(kv_video|kv_display|kv_analytics|kv_codec)(;|$)")
    target_compile_definitions(${target} PRIVATE KORVANE_REGISTER_VIDEO=1)
  endif()
  if(libs MATCHES "(^|;)(kv_analytics|kv_codec)(;|$)")
    target_compile_definitions(${target} PRIVATE KORVANE_REGISTER_ANALYTICS=1)
  endif()
endfunction()

# korvane_test(NAME LABEL label SOURCES ... [LIBS ...] [TSAN] [ASAN])
# A GoogleTest program with the project test main (tests/TestMain.cpp, which calls the registration lists of
# what it links); its tests are found at ctest time and labelled. TSAN marks the program for the
# ThreadSanitizer run (target tsan_tests, label "tsan"), ASAN for the AddressSanitizer run (target
# asan_tests, label "asan").
function(korvane_test name)
  cmake_parse_arguments(A "TSAN;ASAN" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/TestMain.cpp ${KORVANE_LSAN_SUPPRESSIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  korvane_register_units(${name} ${A_LIBS})
  set(labels ${A_LABEL})
  if(A_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY KORVANE_TSAN_TESTS ${name})
  endif()
  if(A_ASAN)
    list(APPEND labels asan)
    set_property(GLOBAL APPEND PROPERTY KORVANE_ASAN_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT 300)
  # gtest_discover_tests flattens a list of labels into separate arguments, so the labels are set by a
  # script that ctest runs after the discovered tests are included.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
    "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# korvane_fuzz(NAME SOURCES ... [LIBS ...])
# A libFuzzer target (KORVANE_FUZZ with clang) and, always, a replay program that runs every file of
# fuzz/corpus/NAME through the same entry point as a ctest test labelled "fuzz".
function(korvane_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  add_executable(fuzz_${name}_replay ${A_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp
    ${KORVANE_LSAN_SUPPRESSIONS})
  target_link_libraries(fuzz_${name}_replay PRIVATE ${A_LIBS})
  target_include_directories(fuzz_${name}_replay PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY KORVANE_FUZZ_REPLAYS fuzz_${name}_replay)
  add_test(NAME fuzz.${name} COMMAND fuzz_${name}_replay ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(KORVANE_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES} ${KORVANE_LSAN_SUPPRESSIONS})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${A_LIBS})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endfunction()

# korvane_bench(NAME SOURCES ... [LIBS ...])
function(korvane_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
