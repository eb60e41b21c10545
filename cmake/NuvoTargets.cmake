# Helpers shared by every folder's CMakeLists.

# nuvo_library(name SOURCES ... [DEPS ...]): a static library whose headers are included
# from the repository root ("runtime/str.h").
function(nuvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${NUVO_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# nuvo_test(name SOURCES ... [DEPS ...] [LABELS label] [CPU model]): a GoogleTest binary whose
# tests are discovered before they run. Under cross-compilation it runs in qemu-arm with the
# given -cpu model (arm926 by default).
function(nuvo_test name)
  cmake_parse_arguments(ARG "" "CPU;LABELS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(CMAKE_CROSSCOMPILING)
    if(NOT ARG_CPU)
      set(ARG_CPU arm926)
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "qemu-arm;-L;/usr/arm-linux-gnueabi;-cpu;${ARG_CPU}")
  endif()
  # Test discovery flattens property lists, so a binary carries at most one label.
  if(ARG_LABELS)
    set(label_props LABELS ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${label_props} TIMEOUT 300)
endfunction()

# nuvo_fuzzer(name SOURCES ... [DEPS ...]): a libFuzzer target.
function(nuvo_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY NUVO_FUZZERS ${name})
endfunction()

# nuvo_test_folder(prefix DEPS ...): the usual test folder: test_*.cpp become the binary
# <prefix>_tests, threads_*.cpp the binary <prefix>_thread_tests labelled "threads" (those
# also run under ThreadSanitizer).
function(nuvo_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB threaded CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/threads_*.cpp)
  if(unit)
    nuvo_test(${prefix}_tests SOURCES ${unit} DEPS ${ARG_DEPS})
  endif()
  if(threaded)
    nuvo_test(${prefix}_thread_tests SOURCES ${threaded} DEPS ${ARG_DEPS} LABELS threads)
  endif()
endfunction()
