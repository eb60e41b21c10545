# Helpers shared by every folder's CMakeLists.

# Each test binary runs whole as one CTest test (its failures name the GoogleTest cases):
# starting a process per case cost the native test run seven times its own work, and far more
# under the sanitizers and qemu-arm. -DNUVO_TEST_WHOLE_BINARIES=OFF discovers the cases and runs
# each in a process of its own, which helps when looking for a case that depends on another.
set(NUVO_TEST_WHOLE_DEFAULT ON)
option(NUVO_TEST_WHOLE_BINARIES "Run each test binary as one CTest test" ${NUVO_TEST_WHOLE_DEFAULT})

# nuvo_library(name SOURCES ... [DEPS ...]): a static library whose headers are included
# from the repository root ("runtime/str.h").
function(nuvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${NUVO_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# nuvo_export_host(target): the program links the whole host library and exports it, so that
# the libraries it loads (menulink.so, instova.so) use its host (one set of windows, events,
# resources and registry per process) rather than a copy of their own. Dynamic programs only.
function(nuvo_export_host target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:nuvo_host>"
                      "LINKER:--no-whole-archive")
  add_dependencies(${target} nuvo_host)
endfunction()

# The command that runs a test program: under cross-compilation qemu-arm with the given -cpu.
function(nuvo_test_command out target cpu)
  if(CMAKE_CROSSCOMPILING)
    set(${out} qemu-arm -L /usr/arm-linux-gnueabi -cpu ${cpu} $<TARGET_FILE:${target}> PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()

# nuvo_test_run(name TARGET target [CPU model] [LABELS label] [ENV var=value ...]
#               [ARGS ...]): one more CTest test that runs the whole test binary (for
# instance under another emulated core).
function(nuvo_test_run name)
  cmake_parse_arguments(ARG "" "TARGET;CPU;LABELS" "ENV;ARGS" ${ARGN})
  if(NOT ARG_CPU)
    set(ARG_CPU arm926)
  endif()
  nuvo_test_command(command ${ARG_TARGET} ${ARG_CPU})
  add_test(NAME ${name} COMMAND ${command} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABELS})
  endif()
  # Each test binary keeps its data folder (registry, settings, library) in its own place in
  # the build tree: binaries running side by side share no registry keys, and no test writes
  # the user's own folder. A test that needs another place sets its own.
  set(env "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.config")
  if(ARG_ENV)
    list(APPEND env ${ARG_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# Test code is compiled without optimisation and with line tables only (the code under test
# keeps its configuration's level): it compiles in a third of the time under the address
# sanitizer and two thirds natively and for ARM, runs fast enough and still names its lines
# in backtraces. The precompiled headers take the same options. GCC 12 sees std::string temporaries through the precompiled headers as
# out-of-bounds copies (known false positives of these warnings); ASan checks the real bounds.
# Under the address sanitizer the test code itself is built without the undefined-behaviour
# checks, which cost about two fifths of its compile time: the code under test keeps both
# sanitizers, and the tests' own memory accesses stay checked.
function(nuvo_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0 -g1)
  if(NUVO_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
      -Wno-stringop-overread -Wno-restrict)
  endif()
endfunction()

# nuvo_test(name SOURCES ... [DEPS ...] [LABELS label] [CPU model] [ENV var=value ...]
#           [SHARDS n]): a GoogleTest binary. Under cross-compilation it runs in qemu-arm with
# the given -cpu model (arm926 by default). The binary runs whole unless
# NUVO_TEST_WHOLE_BINARIES is off; with SHARDS it runs as n CTest tests name_1 to name_n, each
# the same binary with GoogleTest's sharding variables, which deal its cases out among them
# (every case runs in exactly one), so that `ctest -j` runs a long binary's parts side by side.
function(nuvo_test name)
  cmake_parse_arguments(ARG "" "CPU;LABELS;SHARDS" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${NUVO_TEST_UNITY_BATCH})
  target_precompile_headers(${name} REUSE_FROM nuvo_test_pch)
  nuvo_test_compile_options(${name})
  if(NOT ARG_CPU)
    set(ARG_CPU arm926)
  endif()
  if(CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "qemu-arm;-L;/usr/arm-linux-gnueabi;-cpu;${ARG_CPU}")
  endif()
  if(ARG_LABELS STREQUAL "threads")
    set_property(GLOBAL APPEND PROPERTY NUVO_THREAD_TESTS ${name})
  endif()
  if(NUVO_TEST_WHOLE_BINARIES AND ARG_SHARDS GREATER 1)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      nuvo_test_run(${name}_${number} TARGET ${name} CPU ${ARG_CPU} LABELS "${ARG_LABELS}"
                    ENV ${ARG_ENV} GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index})
      # The shards are the longest tests: `ctest -j` starts them first, also in a fresh build
      # folder that has no timings of an earlier run to order by.
      set_tests_properties(${name}_${number} PROPERTIES COST 1000)
    endforeach()
    return()
  endif()
  if(NUVO_TEST_WHOLE_BINARIES)
    nuvo_test_run(${name} TARGET ${name} CPU ${ARG_CPU} LABELS "${ARG_LABELS}" ENV "${ARG_ENV}")
    return()
  endif()
  # Test discovery flattens property lists, so a binary carries at most one label.
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS ${ARG_LABELS})
  endif()
  set(env "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.config")
  if(ARG_ENV)
    list(APPEND env ${ARG_ENV})
  endif()
  list(APPEND props ENVIRONMENT "${env}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# nuvo_alloc_test(name SOURCES ... [DEPS ...]): a GoogleTest binary that counts every heap
# allocation of its process (tests/alloc_counter.h) through wrapped allocation functions, so
# it stays apart from the other tests.
function(nuvo_alloc_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  nuvo_test(${name} SOURCES ${ARG_SOURCES} ${NUVO_ROOT}/tests/alloc_counter.cpp DEPS ${ARG_DEPS})
  target_link_options(${name} PRIVATE
    -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free)
endfunction()

# nuvo_test_dmo(name FOR target [DEFINES ...]): the test media object library "<name>.so"
# (tests/dmo/test_dmos) beside the binary `target`, which loads it through the host's module
# loader. -fno-gnu-unique: g++ would otherwise mark a library with inline statics as never
# unloadable, and the unload checks would fail for that reason alone (clang marks none).
function(nuvo_test_dmo name)
  cmake_parse_arguments(ARG "" "FOR" "DEFINES" ${ARGN})
  set(lib ${ARG_FOR}_dmo_${name})
  add_library(${lib} MODULE ${NUVO_ROOT}/tests/audio/dmo/test_dmos/test_dmo.cpp)
  target_include_directories(${lib} PRIVATE ${NUVO_ROOT})
  target_compile_options(${lib} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_compile_definitions(${lib} PRIVATE ${ARG_DEFINES})
  set_target_properties(${lib} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:${ARG_FOR}>)
  add_dependencies(${ARG_FOR} ${lib})
endfunction()

# nuvo_fuzzer(name SOURCES ... [DEPS ...]): a libFuzzer target.
function(nuvo_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY NUVO_FUZZERS ${name})
endfunction()

# nuvo_test_folder(prefix [SUBDIRS ...] [SHARDS n] DEPS ...): the usual test folder: test_*.cpp
# become the binary <prefix>_tests, threads_*.cpp the binary <prefix>_thread_tests labelled
# "threads" (those also run under ThreadSanitizer). The SUBDIRS, which mirror a code folder's
# families, add their test_*.cpp and threads_*.cpp to the same binaries. SHARDS deals the cases
# of <prefix>_tests out among n CTest tests (see nuvo_test).
function(nuvo_test_folder prefix)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS;SUBDIRS" ${ARGN})
  set(unit_globs ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(threaded_globs ${CMAKE_CURRENT_SOURCE_DIR}/threads_*.cpp)
  foreach(dir ${ARG_SUBDIRS})
    list(APPEND unit_globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/test_*.cpp)
    list(APPEND threaded_globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/threads_*.cpp)
  endforeach()
  file(GLOB unit CONFIGURE_DEPENDS ${unit_globs})
  file(GLOB threaded CONFIGURE_DEPENDS ${threaded_globs})
  if(unit)
    nuvo_test(${prefix}_tests SOURCES ${unit} DEPS ${ARG_DEPS} SHARDS "${ARG_SHARDS}")
  endif()
  if(threaded)
    nuvo_test(${prefix}_thread_tests SOURCES ${threaded} DEPS ${ARG_DEPS} LABELS threads)
  endif()
endfunction()

# nuvo_fixtures(target SCRIPT script OUT folder): test media made by SCRIPT into a cache shared
# by every configuration of the clone (NUVO_FIXTURE_CACHE), keyed by the script's content;
# OUT becomes a link to it.
set(NUVO_FIXTURE_CACHE ${NUVO_ROOT}/build/fixture-cache CACHE PATH "Cache of made test media")
# The encoder's version is part of every media set's cache key: read once here rather than by
# each set at every build (starting ffmpeg costs more than half a second of CPU).
execute_process(COMMAND ffmpeg -version OUTPUT_VARIABLE NUVO_FFMPEG_VERSION ERROR_QUIET
  RESULT_VARIABLE NUVO_FFMPEG_RESULT)
if(NUVO_FFMPEG_RESULT EQUAL 0)
  string(REGEX MATCH "^[^\n]*" NUVO_FFMPEG_VERSION "${NUVO_FFMPEG_VERSION}")
else()
  set(NUVO_FFMPEG_VERSION "")
endif()

function(nuvo_fixtures target)
  cmake_parse_arguments(ARG "" "SCRIPT;OUT" "" ${ARGN})
  set(runner ${NUVO_ROOT}/tests/media/cached-fixtures.sh)
  # Generators and sourced helpers beside the scripts feed the cache key too, so a changed one
  # remakes the media.
  file(GLOB helpers CONFIGURE_DEPENDS ${NUVO_ROOT}/tests/media/*.py ${NUVO_ROOT}/tests/media/*.sh)
  set(version)
  if(NUVO_FFMPEG_VERSION)
    set(version "${NUVO_FFMPEG_VERSION}")
  endif()
  add_custom_command(OUTPUT ${ARG_OUT}.stamp
    COMMAND ${runner} ${ARG_SCRIPT} ${NUVO_FIXTURE_CACHE} ${ARG_OUT} ${version}
    COMMAND ${CMAKE_COMMAND} -E touch ${ARG_OUT}.stamp
    DEPENDS ${ARG_SCRIPT} ${runner} ${helpers}
    COMMENT "Test media: ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${ARG_OUT}.stamp)
endfunction()

# nuvo_sound_bank(target): the MIDI kit's sound bank "melo.mbk" beside the program, a link to
# the installed General MIDI SoundFont (GPL-2 data: linked, never copied or embedded).
set(NUVO_SOUND_BANK /usr/share/sounds/sf2/TimGM6mb.sf2 CACHE FILEPATH "The MIDI kit's sound bank")
function(nuvo_sound_bank target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${NUVO_SOUND_BANK} $<TARGET_FILE_DIR:${target}>/melo.mbk
    VERBATIM)
endfunction()
