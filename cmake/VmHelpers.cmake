# vm_add_gtest(<name> SOURCES ... [LIBS ...] [SANITIZE] [RELEASE] [RELEASE_CASES <case> ...]
#              [LABELS ...] [NO_THREADS <case> ...] [TSAN_LEAVES <case> ...]
#              [SANITIZERS_LEAVE <case> ...])
#
# One GoogleTest executable whose cases are registered with CTest one by one.
# SANITIZE marks the suites that the sanitizer build runs; in a sanitizer build
# only those suites are defined, so it compiles no more than it runs. The label tsan
# marks the SANITIZE suites that the thread sanitizer run builds (target vm_tsan_tests)
# and runs (tools/tsan.sh). NO_THREADS names the cases of a tsan suite that start no
# thread (GoogleTest patterns): the thread sanitizer has nothing to watch there, so its
# run leaves them out; the AddressSanitizer run still runs them. TSAN_LEAVES names cases of a
# tsan suite that start the same threads in the same way as other cases of the suite, only over
# many more photos (they pin results or file names): the thread sanitizer's run, some ten times
# slower than the code, leaves them out too, and the AddressSanitizer run still runs them.
# SANITIZERS_LEAVE names cases that repeat, in child processes started and killed one after
# another, what other cases of the suite run under the sanitizers in their own process: both
# sanitizer runs leave them out and the Release run takes them (as RELEASE_CASES).
#
# A Release tree configured with VM_SANITIZED_SUITES=OFF (tools/test.sh does, as the
# sanitizer runs have run those suites) registers a SANITIZE suite only when it is also
# marked RELEASE (the whole suite) or names RELEASE_CASES (GoogleTest patterns): they check
# what ships, the optimised build's own output, or sweep what the sanitizer run samples. The
# other suites are still defined, left out of the default build, so a developer can build
# one by name.
set_property(GLOBAL PROPERTY VM_SANITIZE_TESTS "")
set_property(GLOBAL PROPERTY VM_TSAN_TESTS "")
option(VM_SANITIZED_SUITES "A Release tree also builds and runs the suites the sanitizer runs cover" ON)
# Whether this tree runs the suites marked SANITIZE; tests registered by hand beside such a
# suite (programs driven by a script) follow the same rule through it.
if(VM_SANITIZE OR VM_TSAN OR VM_SANITIZED_SUITES)
  set(VM_RUNS_SANITIZED_SUITES ON)
else()
  set(VM_RUNS_SANITIZED_SUITES OFF)
endif()

function(vm_add_gtest name)
  cmake_parse_arguments(ARG "SANITIZE;RELEASE" "" "SOURCES;LIBS;LABELS;NO_THREADS;TSAN_LEAVES;RELEASE_CASES;SANITIZERS_LEAVE" ${ARGN})
  if(ARG_SANITIZERS_LEAVE AND NOT ARG_RELEASE)
    list(APPEND ARG_RELEASE_CASES ${ARG_SANITIZERS_LEAVE})
  endif()
  if((VM_SANITIZE OR VM_TSAN) AND NOT ARG_SANITIZE)
    return()
  endif()
  set(register ON)
  set(filter "")
  if(ARG_SANITIZE AND NOT VM_RUNS_SANITIZED_SUITES AND NOT ARG_RELEASE)
    if(ARG_RELEASE_CASES)
      list(JOIN ARG_RELEASE_CASES ":" filter)
      set(filter TEST_FILTER "${filter}")
    else()
      set(register OFF)
    endif()
  endif()
  if(register)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/vm_test_env.cpp)
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/vm_test_env.cpp)
  endif()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/vm_test_env.cpp TARGET_DIRECTORY ${name} PROPERTIES
    COMPILE_DEFINITIONS "VM_TEST_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";VM_TEST_BINARY_DIR=\"${CMAKE_BINARY_DIR}\";VM_TEST_PLUGIN_DIR=\"${VM_PLUGIN_DIR}\"")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT register)
    return()
  endif()
  set(labels ${ARG_LABELS})
  if(ARG_SANITIZE)
    list(APPEND labels sanitize)
    set_property(GLOBAL APPEND PROPERTY VM_SANITIZE_TESTS ${name})
    if("tsan" IN_LIST labels)
      set_property(GLOBAL APPEND PROPERTY VM_TSAN_TESTS ${name})
    endif()
  endif()
  if(VM_SANITIZE AND ARG_SANITIZERS_LEAVE)
    list(JOIN ARG_SANITIZERS_LEAVE ":" filter)
    set(filter TEST_FILTER "-${filter}")
  endif()
  if(VM_TSAN AND (ARG_NO_THREADS OR ARG_TSAN_LEAVES OR ARG_SANITIZERS_LEAVE))
    list(JOIN ARG_NO_THREADS ":" filter)
    list(JOIN ARG_TSAN_LEAVES ":" leaves)
    if(ARG_SANITIZERS_LEAVE)
      list(JOIN ARG_SANITIZERS_LEAVE ":" left)
      if(leaves)
        set(leaves "${leaves}:${left}")
      else()
        set(leaves "${left}")
      endif()
    endif()
    if(filter AND leaves)
      set(filter "${filter}:${leaves}")
    else()
      set(filter "${filter}${leaves}")
    endif()
    set(filter TEST_FILTER "-${filter}")
  endif()
  # The discovered cases take their properties as one flat list, where a second label
  # would read as a property name: the labels go in joined as one ("tsan-sanitize"),
  # which `ctest -L`, a regular expression, finds under each of its parts.
  list(JOIN labels "-" labels)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    ${filter}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${labels}")
endfunction()

# Places a shared library into the plug-in folder, as an installed program would find it.
function(vm_plugin_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${VM_PLUGIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${VM_PLUGIN_DIR})
endfunction()

# vm_add_fuzz_target(<name> SOURCES ... [LIBS ...] [INCLUDES ...] CORPUS <folder>)
#
# With VM_FUZZ on (clang only, see tools/fuzz.sh): a libFuzzer target under
# AddressSanitizer and UndefinedBehaviorSanitizer; the code under test goes into SOURCES so
# that it carries the coverage instrumentation. Two tests, labelled fuzz: <name>_corpus
# runs every input of the checked-in corpus once (a regression test of the inputs that
# once broke something), then <name>_short fuzzes from it for VM_FUZZ_SECONDS, writing
# what it finds into the build tree only. Target vm_fuzz_targets builds them all.
set_property(GLOBAL PROPERTY VM_FUZZ_TARGETS "")
function(vm_add_fuzz_target name)
  if(NOT (VM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY VM_FUZZ_TARGETS ${name})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-found)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 -timeout=30 -rss_limit_mb=2048 ${ARG_CORPUS})
  add_test(NAME ${name}_short
    COMMAND ${name} -max_total_time=${VM_FUZZ_SECONDS} -timeout=30 -rss_limit_mb=2048 ${found} ${ARG_CORPUS})
  set_tests_properties(${name}_corpus ${name}_short PROPERTIES LABELS fuzz)
  set_tests_properties(${name}_short PROPERTIES DEPENDS ${name}_corpus)
endfunction()

# vm_tree_paths(<target> <NAME> <path> [<NAME> <path> ...])
#
# Gives the target's sources each NAME as a macro that yields its path (generator expressions
# allowed) as a C string. The paths live in one small generated source of the target's own:
# given to every source as literal definitions they would make each compiled object depend on
# the folder of the clone, and the compiler cache could serve no clone in another folder. The
# look-up function is named after the target, so a library and a program that links it each
# keep their own.
function(vm_tree_paths target)
  set(args ${ARGN})
  list(LENGTH args count)
  if(count EQUAL 0)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "vmTreePath_${target}" lookup)
  math(EXPR last "${count} - 1")
  set(entries "")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} value)
    string(APPEND entries "        {\"${name}\", \"${value}\"},\n")
    target_compile_definitions(${target} PRIVATE "${name}=${lookup}(\"${name}\")")
  endforeach()
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${target}_tree_paths.h)
  file(GENERATE OUTPUT ${header} CONTENT "/* Generated for ${target}: looks up the tree's paths it names. */
#ifndef ${lookup}_H
#define ${lookup}_H
#ifdef __cplusplus
extern \"C\"
#endif
    const char* ${lookup}(const char* name);
#endif
")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_tree_paths.cpp)
  file(GENERATE OUTPUT ${out} CONTENT "// Generated for ${target}: the tree's paths it names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern \"C\" const char* ${lookup}(const char* name) {
    static const struct {
        const char* name;
        const char* path;
    } paths[] = {
${entries}    };
    for (const auto& p : paths)
        if (std::strcmp(p.name, name) == 0) return p.path;
    std::fprintf(stderr, \"no tree path named %s\\n\", name);
    std::abort();
}
")
  target_sources(${target} PRIVATE ${out})
  target_compile_options(${target} PRIVATE "SHELL:-include ${header}")
endfunction()
