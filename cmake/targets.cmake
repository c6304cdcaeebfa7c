# Every package directory is one static library with its unit tests beside it:
#
#   editor_library(NAME elog
#     SOURCES elog.cpp
#     DEPS platform_clock
#     TESTS elog_test.cpp)
#
# Headers are included from the project root ("core/elog/elog.h").

set(EDITOR_WARNINGS -Wall -Wextra -Werror)

# A test program's compile options. GoogleTest's headers take longer to compile than most test
# files, so every test program reuses one precompiled copy of them. In the sanitizer build the
# tests' own code is not optimised: the sanitizers check it all the same, and it compiles in
# about two thirds of the time (the code under test keeps the build's level).
set(EDITOR_TEST_OPTIONS ${EDITOR_WARNINGS})
if(EDITOR_SANITIZE)
  list(APPEND EDITOR_TEST_OPTIONS -O0)
endif()
function(editor_test_options target)
  target_compile_options(${target} PRIVATE ${EDITOR_TEST_OPTIONS})
  if(TARGET editor_test_pch)
    target_precompile_headers(${target} REUSE_FROM editor_test_pch)
  endif()
endfunction()

function(editor_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${ARG_NAME} PRIVATE ${EDITOR_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(EDITOR_TESTS AND ARG_TESTS)
    add_executable(${ARG_NAME}_test ${ARG_TESTS})
    editor_test_options(${ARG_NAME}_test)
    target_link_libraries(${ARG_NAME}_test PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} testsupport GTest::gmock GTest::gtest_main)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME}_test)
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# A libFuzzer entry point (configure with clang and -DEDITOR_FUZZ=ON). The code under test is
# compiled into the fuzzer itself so that it carries the coverage instrumentation.
#
#   editor_fuzzer(NAME config_fuzz SOURCES config_fuzz.cpp config.cpp DEPS sysfs)
function(editor_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT EDITOR_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${ARG_NAME} PRIVATE ${EDITOR_WARNINGS} -fsanitize=fuzzer,address,undefined)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  # `fuzzers` builds every entry point and nothing else; scripts/fuzz runs each over the seeds in
  # fuzz_seeds/<name> beside its source, as listed in fuzzers/<name>.txt of the build.
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${ARG_NAME})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${ARG_NAME}.txt
    CONTENT "$<TARGET_FILE:${ARG_NAME}>\n${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/${ARG_NAME}\n")
endfunction()
