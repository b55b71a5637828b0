# qv_add_tests(<library> SOURCES <files...> [LIBS <extra libraries...>] [SEPARATE <files...>])
# Builds the one GoogleTest executable of a library, named <library>_tests, and registers
# its tests with ctest: each test on its own, or under QV_SANITIZE the program in shards. Qt
# tests run headless.
#
# Under QV_UNITY the test files are compiled in batches, like every target's. A file whose helpers
# clash with another's (the same name in an anonymous namespace) is listed under SEPARATE as well
# and compiled on its own.
#
# Under QV_SANITIZE a report fails the test twice over: the process stops with an error
# (SanitizerOptions.cpp), and a report in the output fails it too, since a child that a test
# forks can report and die without the test's own exit status showing it.
# Test properties pass through discovery as a flat list, so no value may hold a ';'.
find_package(GTest REQUIRED)
include(GoogleTest)

set(QV_SANITIZE_TEST_SHARDS 4 CACHE STRING "Shards each test program runs in under QV_SANITIZE")

function(qv_add_tests library)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEPARATE" ${ARGN})
  set(target ${library}_tests)
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_SEPARATE)
    set_source_files_properties(${ARG_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${target} PRIVATE ${library} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(QV_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SanitizerOptions.cpp)
  endif()
  set(sanitizer_report "(ERROR|SUMMARY): [A-Za-z]+Sanitizer|runtime error: ")
  if(QV_SANITIZE)
    # An instrumented test program takes most of a second to start (its hundreds of shared
    # libraries relocated under the sanitizers), which run once per test was half the whole
    # run on two cores. Its tests run in a few shards of the one program instead, each a ctest
    # test; a failing shard's output names the tests that failed.
    foreach(shard RANGE 1 ${QV_SANITIZE_TEST_SHARDS})
      math(EXPR index "${shard} - 1")
      set(name ${target}.shard${shard}of${QV_SANITIZE_TEST_SHARDS})
      add_test(NAME ${name} COMMAND ${target})
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${QV_SANITIZE_TEST_SHARDS};GTEST_SHARD_INDEX=${index}"
        FAIL_REGULAR_EXPRESSION "${sanitizer_report}"
        TIMEOUT 1200)
    endforeach()
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      FAIL_REGULAR_EXPRESSION "${sanitizer_report}"
    DISCOVERY_TIMEOUT 60)
endfunction()
