# Shared compile settings and the two helpers every library and test uses.

set(KV_WARNINGS -Wall -Wextra)

if(KV_SANITIZE AND KV_SANITIZE_THREAD)
  message(FATAL_ERROR "KV_SANITIZE and KV_SANITIZE_THREAD cannot be combined")
endif()
if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KV_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kv_add_library(NAME SOURCES ... [DEPENDS ...])
# A shared library whose public headers live under include/.
function(kv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# kv_add_test(NAME SOURCES ... [DEPENDS ...] [TIMEOUT seconds])
# One GoogleTest executable; every test it holds is registered with CTest.
function(kv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 30)
  endif()
  # Tests that share a fixed resource (a well-known port) name it and run one at a time.
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} KvTestSupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra_properties}
    DISCOVERY_TIMEOUT 30)
endfunction()

# kv_add_fuzzer(NAME SOURCES ... [DEPENDS ...])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput. Every build turns it
# into a regression test that replays fuzz/corpus/NAME (the inputs the fuzzer
# found worth keeping); with KV_BUILD_FUZZERS (clang) it is also built as a
# libFuzzer program NAME that grows that corpus.
function(kv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  add_executable(${name}Regression ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
  target_compile_options(${name}Regression PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name}Regression PRIVATE ${ARG_DEPENDS})
  add_test(NAME ${name}.ReplaysItsCorpus COMMAND ${name}Regression ${corpus})
  set_tests_properties(${name}.ReplaysItsCorpus PROPERTIES TIMEOUT 120)
  if(KV_BUILD_FUZZERS)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KV_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  endif()
endfunction()
