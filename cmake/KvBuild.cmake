# kv_add_qtest(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [LABELS <labels...>]
#              [TIMEOUT <seconds>] [COST <seconds>] [CPU_LIMIT <seconds>])
# Builds a Qt Test executable and registers it with CTest. Every test runs with a private
# HOME and XDG folders made by the shared entry point (tests/support/kvtestmain.h), so
# nothing touches the real home, under ctest or run by hand. COST, the run time of a long
# test on a two-core machine, makes a run without earlier timings (a fresh clone) start it
# first instead of last. CPU_LIMIT (or KV_QTEST_CPU_LIMIT, set for a whole folder; else
# KV_DEFAULT_CPU_LIMIT) states the
# program's limit in processor time, which a loaded machine does not stretch: the program runs
# under prlimit and the system stops it once it has used that much; ctest's wall-clock
# timeout then only catches a hang (three times the limit, ten minutes at least).
# The allocator keeps the memory a program frees instead of giving it back to the system every
# few seconds (allocator_release_to_os_interval_ms=-1): each give-back is an madvise that stops
# every core the program runs on to flush its address mappings, and the next allocations fault
# the pages in again. It was a third of a synchronisation test's system time on a busy machine
# (a third of the run's processor time is system time); no check depends on it.
# Freed memory waits in a quarantine of 16 MB before it is handed out again (the default is
# 256 MB): a use after free is still caught within the last 16 MB freed, which covers a test's
# objects, while each program no longer touches a quarter of a gigabyte of fresh pages. A record
# test faulted in 110,000 pages with the default and 30,000 with this, in half the system time.
# With the shorter unwinding of kv_quick_scene_test, the suite took a fifth less processor time.
set(KV_DEFAULT_CPU_LIMIT 600)
set(KV_TEST_ASAN_OPTIONS
    "detect_leaks=1:abort_on_error=0:allocator_release_to_os_interval_ms=-1:quarantine_size_mb=16")
# kv_test_environment(<test> <timeout or empty>): the environment and time limit of every test
# program run by ctest (offscreen platform, no proxies, the sanitizers' options).
function(kv_test_environment name asked_timeout)
  # The timeout only catches a hang: a loaded two-core machine runs the sanitizer build
  # several times slower than a quiet one, so no test gets less than ten minutes.
  set(timeout 600)
  if(asked_timeout AND asked_timeout GREATER timeout)
    set(timeout ${asked_timeout})
  endif()
  # Qt Test's own watchdog (300 s a test function) gives way to it, firing shortly before, so
  # that a slow function on a loaded machine is not taken for a hang while a hung one is still
  # named.
  math(EXPR function_timeout_ms "(${timeout} - 30) * 1000")
  set(env
    "QT_QPA_PLATFORM=offscreen"
    "http_proxy=" "https_proxy=" "HTTP_PROXY=" "HTTPS_PROXY=" "no_proxy=*"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "ASAN_OPTIONS=${KV_TEST_ASAN_OPTIONS}"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "QTEST_FUNCTION_TIMEOUT=${function_timeout_ms}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout})
endfunction()

# kv_program_options(<target>): the compile options of a test program's or benchmark's own
# sources (KV_PROGRAM_OPTIONS, set by the sanitizer build).
function(kv_program_options target)
  if(KV_PROGRAM_OPTIONS)
    target_compile_options(${target} PRIVATE ${KV_PROGRAM_OPTIONS})
  endif()
endfunction()

# Test batches (KV_TEST_BATCHES, on in the sanitizer build): the plain Qt Test programs of a
# folder are built as one program, kv_tests_<folder>, whose sources compile in batches of eight
# like our libraries' (one object a batch). A test object spends most of its time compiling the
# inline functions and templates it shares with its neighbours (Qt's containers, Qt Test's
# comparisons, the folder's fixtures): nine record tests took 36.9 s of processor time as nine
# objects and 16.9 s as one. Each test keeps its ctest entry, which runs the batch program with
# the test's name (KV_TEST_CLASS, tests/support/kvtestmain.h); by hand, the name is the first
# argument: kv_tests_records tst_paste -v2. A test's sources therefore keep their own names apart
# from their neighbours' (no two files of a folder define one helper). Qt Quick Test programs, and
# tests marked ALONE (a main() of their own), stay programs of their own. The benchmarks' small
# runs are batched the same way (kv_add_bench).

# kv_batch_add(<name> <tests|benches> SOURCES <files...> LIBS <targets...>): adds the test or
# benchmark to its folder's batch program (kv_tests_<folder> or kv_benches_<folder>), made on
# first use; the program's name is returned in kv_batch_program.
function(kv_batch_add name kind)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(kind STREQUAL "tests")
    set(root ${CMAKE_SOURCE_DIR}/tests)
    set(main ${CMAKE_SOURCE_DIR}/tests/support/kvbatchmain.cpp)
    set(definition KV_TEST_BATCH)
    set(support Qt5::Test)
  else()
    set(root ${CMAKE_SOURCE_DIR}/bench)
    set(main ${CMAKE_SOURCE_DIR}/bench/support/benchbatchmain.cpp)
    set(definition KV_BENCH_BATCH)
    set(support kv_benchsupport)
  endif()
  file(RELATIVE_PATH folder ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  set(program kv_${kind}_${folder})
  # A batched test is found by its source's name, a benchmark by the name in KV_BENCH_MAIN.
  set(named FALSE)
  foreach(src ${B_SOURCES})
    get_filename_component(base "${src}" NAME_WE)
    if(base STREQUAL name)
      set(named TRUE)
    endif()
  endforeach()
  if(NOT named)
    message(FATAL_ERROR "${name}: a batched program needs a source ${name}.cpp (or mark it ALONE)")
  endif()
  if(NOT TARGET ${program})
    add_executable(${program} ${main})
    target_compile_definitions(${program} PRIVATE ${definition})
    target_link_libraries(${program} PRIVATE ${support})
    kv_target_defaults(${program})
    kv_program_options(${program})
    target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    add_dependencies(${program} kv-scriptworker)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A test class with a member of a type of its file's anonymous namespace is one translation
    # unit's own here too; GCC only warns because the batch includes the file instead of
    # compiling it as the main file.
    target_compile_options(${program} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_sources(${program} PRIVATE ${B_SOURCES})
  target_link_libraries(${program} PRIVATE ${B_LIBS})
  set(kv_batch_program ${program} PARENT_SCOPE)
endfunction()

function(kv_add_qtest name)
  cmake_parse_arguments(T "GUI;ALONE" "TIMEOUT;COST;CPU_LIMIT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_CPU_LIMIT AND KV_QTEST_CPU_LIMIT)
    set(T_CPU_LIMIT ${KV_QTEST_CPU_LIMIT})
  endif()
  # Every program has a limit in processor time: a build beside the run stretches a long
  # program's wall clock several times over (two minutes of the label engine's tests took ten)
  # but not the processor time it needs.
  if(NOT T_CPU_LIMIT)
    set(T_CPU_LIMIT ${KV_DEFAULT_CPU_LIMIT})
  endif()
  if(KV_TEST_BATCHES AND NOT T_ALONE AND NOT "Qt5::QuickTest" IN_LIST T_LIBS)
    kv_batch_add(${name} tests SOURCES ${T_SOURCES} LIBS ${T_LIBS})
    set(program ${kv_batch_program})
  else()
    set(program ${name})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    kv_target_defaults(${name})
    kv_program_options(${name})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    # Price-item scripts run in the script worker, found where the build put it.
    add_dependencies(${name} kv-scriptworker)
  endif()
  set(launcher "")
  if(T_CPU_LIMIT)
    set(launcher prlimit --cpu=${T_CPU_LIMIT} --)
    math(EXPR hang "3 * ${T_CPU_LIMIT}")
    if(NOT T_TIMEOUT OR hang GREATER T_TIMEOUT)
      set(T_TIMEOUT ${hang})
    endif()
  endif()
  set_property(GLOBAL PROPERTY KV_TEST_LAUNCHER_${name} "${launcher}")
  set_property(GLOBAL PROPERTY KV_TEST_PROGRAM_${name} ${program})
  add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${program}>)
  kv_test_environment(${name} "${T_TIMEOUT}")
  if(NOT program STREQUAL name)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT KV_TEST_CLASS=${name})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# kv_test_call(<test> <command> <arguments...>): runs a target command (target_compile_definitions,
# target_include_directories, add_dependencies...) on the program that builds <test> (a test or a
# benchmark): its own, or its folder's batch, which then has the setting for all its members.
function(kv_test_call name command)
  get_property(program GLOBAL PROPERTY KV_TEST_PROGRAM_${name})
  if(NOT program)
    message(FATAL_ERROR "kv_test_call: ${name} is not a test added by kv_add_qtest")
  endif()
  cmake_language(CALL ${command} ${program} ${ARGN})
endfunction()

# Source files of the calling folder, found again whenever one is added or removed.
function(kv_folder_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# Our libraries compile their sources in batches of eight, one object a batch (KV_UNITY_BUILD):
# the Qt, GEOS and standard headers are then read, and their inline functions compiled with the
# sanitizers' instrumentation, once a batch instead of once a source. In the sanitizer build a
# batch of eight model sources took about 40 % of the processor time of its eight objects.
# Names a source keeps to itself (an anonymous namespace, static) must then differ between the
# sources of a library; a source that shares one with another is compiled alone (kv_unity_skip).
# Sources with their own compile options or definitions are always compiled alone. Optimised
# builds keep one object a source (their precompiled headers do this work there).
option(KV_UNITY_BUILD "Compile the sources of our libraries in batches" ${KV_SANITIZE})
# The test batches (kv_add_qtest) follow it.
option(KV_TEST_BATCHES "Build the plain test programs of a folder as one program" ${KV_UNITY_BUILD})
function(kv_unity target)
  if(KV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# kv_unity_skip(<target> <sources...>): the sources (relative to the calling folder) are
# compiled alone, outside the batches of <target>.
function(kv_unity_skip target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kv_folder_library(<target> [LIBS <targets...>])
# A library (see KV_SHARED_LIBS) made of every source file in the calling folder. It may link only
# libraries of lower layers: the graph of our libraries has no cycle.
function(kv_folder_library target)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  kv_folder_sources(srcs)
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_LIBS})
    return()
  endif()
  add_library(${target} ${KV_LIBRARY_TYPE} ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  kv_target_defaults(${target})
  kv_unity(${target})
endfunction()

# The model object (EdiModel) is one class whose members are implemented across several
# folders (workdb, records, netmap, reports, pricing, exchange), and the work-database base
# uses parts of them. Those folders therefore build one library together, kv_model: each calls
# kv_model_folder() from its own CMakeLists.txt, which adds every source file of that
# folder (each compiled once) and the libraries that folder needs.
function(kv_model_library target)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  add_library(${target} ${KV_LIBRARY_TYPE})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  kv_target_defaults(${target})
  kv_unity(${target})
  set_property(GLOBAL PROPERTY KV_MODEL_TARGET ${target})
endfunction()

# kv_model_folder([LIBS <public targets...>] [PRIVATE_LIBS <targets...>])
function(kv_model_folder)
  cmake_parse_arguments(L "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  get_property(target GLOBAL PROPERTY KV_MODEL_TARGET)
  kv_folder_sources(srcs)
  target_sources(${target} PRIVATE ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# kv_add_bench(<name> <sources...> [LIBS <targets...>] [NO_SMALL_MODE])
# A benchmark program; it links the build-type guard (bench/support/benchguard.h). When the
# tests are built, ctest runs it in its small mode (<name> --small: both sides once on a small
# input, compared, no figures) under the label `bench`, in the default suite. NO_SMALL_MODE
# marks a benchmark that has none yet: it is built but not registered. With KV_TEST_BATCHES the
# benchmarks of a folder are one program, as the tests are (kv_benches_<folder> bench_x --small);
# each source then names its benchmark in KV_BENCH_MAIN (bench/support/benchmain.h).
function(kv_add_bench name)
  cmake_parse_arguments(B "NO_SMALL_MODE;ALONE" "" "LIBS" ${ARGN})
  if(KV_TEST_BATCHES AND NOT B_ALONE)
    kv_batch_add(${name} benches SOURCES ${B_UNPARSED_ARGUMENTS} LIBS ${B_LIBS})
    set(program ${kv_batch_program})
  else()
    set(program ${name})
    add_executable(${name} ${B_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE kv_benchsupport ${B_LIBS})
    add_dependencies(${name} kv-scriptworker)
    kv_target_defaults(${name})
    kv_program_options(${name})
  endif()
  set_property(GLOBAL PROPERTY KV_TEST_PROGRAM_${name} ${program})
  if(KV_BUILD_TESTS AND NOT B_NO_SMALL_MODE)
    add_test(NAME ${name} COMMAND prlimit --cpu=${KV_DEFAULT_CPU_LIMIT} -- $<TARGET_FILE:${program}> --small)
    math(EXPR hang "3 * ${KV_DEFAULT_CPU_LIMIT}")
    kv_test_environment(${name} ${hang})
    set_tests_properties(${name} PROPERTIES LABELS bench)
    if(NOT program STREQUAL name)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT KV_BENCH_NAME=${name})
    endif()
  endif()
endfunction()

# kv_quick_scene_test(<test>): the test draws Qt Quick scenes with the software backend.
# Qt's libraries carry no frame pointers, so the sanitizer is told to unwind them: the scene
# graph's own leftovers are then suppressed by their Qt frames (tests/lsan.supp) while a leak
# made by our code stays reported. Unwinding is most of these programs' processor time and
# grows with the depth, so it stops at six frames: the fewest with which every suppressed
# leftover of these programs is still recognised (at five, the textures the software scene
# graph keeps are reported). Ten frames took about a quarter more processor time. The fast
# unwinder would take a third of it, but it stops at the first Qt frame, which has no name there.
function(kv_quick_scene_test name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QT_QUICK_BACKEND=software
    "ASAN_OPTIONS=${KV_TEST_ASAN_OPTIONS}:fast_unwind_on_malloc=0:malloc_context_size=6")
endfunction()

# kv_test_also_italian(<test>): registers <test>_it, the same program run again under the
# Italian locale the users have (decimal commas), so files it writes are checked under it too.
function(kv_test_also_italian name)
  get_test_property(${name} ENVIRONMENT env)
  get_test_property(${name} TIMEOUT timeout)
  get_test_property(${name} LABELS labels)
  get_test_property(${name} COST cost)
  get_property(launcher GLOBAL PROPERTY KV_TEST_LAUNCHER_${name})
  get_property(program GLOBAL PROPERTY KV_TEST_PROGRAM_${name})
  add_test(NAME ${name}_it COMMAND ${launcher} $<TARGET_FILE:${program}>)
  set_tests_properties(${name}_it PROPERTIES ENVIRONMENT "${env};LC_ALL=it_IT.UTF-8;LANG=it_IT.UTF-8")
  if(timeout)
    set_tests_properties(${name}_it PROPERTIES TIMEOUT ${timeout})
  endif()
  if(labels)
    set_tests_properties(${name}_it PROPERTIES LABELS "${labels}")
  endif()
  if(cost)
    set_tests_properties(${name}_it PROPERTIES COST ${cost})
  endif()
endfunction()

# kv_split_test(<test> <program> <parts>): the registered <test>, a run of the Qt Test <program>,
# becomes <parts> entries that ctest runs side by side: <test> and <test>_part2... Each runs its
# share of the program's test functions and data rows (KV_TEST_PART, tests/support/kvtestmain.h)
# with the properties of <test>.
function(kv_split_test name program parts)
  get_test_property(${name} ENVIRONMENT env)
  get_test_property(${name} TIMEOUT timeout)
  get_test_property(${name} LABELS labels)
  get_test_property(${name} COST cost)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env};KV_TEST_PART=0/${parts}")
  math(EXPR last "${parts} - 1")
  foreach(k RANGE 1 ${last})
    math(EXPR number "${k} + 1")
    set(part ${name}_part${number})
    get_property(launcher GLOBAL PROPERTY KV_TEST_LAUNCHER_${program})
    get_property(target GLOBAL PROPERTY KV_TEST_PROGRAM_${program})
    add_test(NAME ${part} COMMAND ${launcher} $<TARGET_FILE:${target}>)
    set_tests_properties(${part} PROPERTIES ENVIRONMENT "${env};KV_TEST_PART=${k}/${parts}")
    foreach(property TIMEOUT LABELS COST)
      string(TOLOWER ${property} value)
      if(${value})
        set_tests_properties(${part} PROPERTIES ${property} "${${value}}")
      endif()
    endforeach()
  endforeach()
endfunction()
