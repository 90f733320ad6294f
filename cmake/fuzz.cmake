# Fuzz targets: one per reader of outside input, each beside that reader's tests.
#
#   ql_fuzz_target(<name> DIR <folder> SOURCES <files...> LIBS <targets...>)
#
# expects the seed corpus in `<folder>/corpus/<name>/` and the saved crash inputs in
# `<folder>/crashes/<name>/` (either may be absent). Every build registers the test
# `<name>_replay`, which runs each of those inputs once: with QL_FUZZ=ON (clang) libFuzzer drives
# the target and scripts/fuzz runs campaigns; otherwise a small replay main of our own does, so the
# ordinary build keeps every past crash as a regression test.

option(QL_FUZZ "Build the fuzz targets for libFuzzer (clang only)" OFF)
option(QL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(QL_SANITIZE OR QL_FUZZ)
  # Every object, so that a fault in a library under a test is caught where it happens.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QL_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++-16")
  endif()
  # Coverage for the fuzzer's guidance in every object; only fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT QL_FUZZ AND NOT TARGET ql_fuzz_replay_main)
  add_library(ql_fuzz_replay_main STATIC "${CMAKE_CURRENT_LIST_DIR}/fuzz/replay_main.cpp")
endif()

function(ql_fuzz_target name)
  # The Windows build runs its test programs under Wine one by one; the readers are the same code.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "DIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  ql_warnings(${name})
  ql_test_code(${name})
  if(QL_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE ql_fuzz_replay_main)
  endif()
  set(inputs "")
  foreach(kind corpus crashes)
    if(EXISTS "${FUZZ_DIR}/${kind}/${name}")
      list(APPEND inputs "${FUZZ_DIR}/${kind}/${name}")
    endif()
  endforeach()
  if(QL_BUILD_TESTS)
    # libFuzzer cuts the inputs it reads from a folder to 1 MiB unless given a -max_len, and writes
    # a copy of an input that fails into its working folder (here, the build's fuzz folder).
    add_test(NAME ${name}_replay COMMAND ${name} -runs=0 -max_len=16777216
             "-artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/${name}-replay-" ${inputs})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()
