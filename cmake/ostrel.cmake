include(${CMAKE_CURRENT_LIST_DIR}/pch.cmake)

# Most of a translation unit's cost is parsing and instantiating the same headers (the standard
# library, JSON, GoogleTest, the document model and the session) that every other unit of its target
# parses again. So every library and every test program compiles its sources in batches, one unit per
# batch. Sources whose file-local names would meet in one unit go to different batches
# (cmake/unity_groups.py sorts them when cmake runs, so a helper added since then may clash until
# cmake runs again); a clash the sorting cannot see is a compile error naming both definitions,
# mended by renaming one. A source built with options of its own (a kernel for a wider instruction
# set, a loop at -O3) or generated at build time stays a unit of its own. Batching changes no result:
# every unit is built with the same options, and file-local names stay file-local.
# A batch is a file of #include lines written when cmake runs, naming its members by their path from
# the build folder, so that ccache (its base directory the source root) still finds one clone's
# batches for another clone's build.
#
# Test code is built for its own purpose: no line tables (GoogleTest reports its own file and line,
# and the libraries under test keep theirs for backtraces), and -O1 in place of -O2, since most of a
# test unit's time goes to optimising the expansions of GoogleTest's macros. The code under test is the
# libraries', built as the program is; and with -ffp-contract=off and no fast-math every float result
# is the same at any level, so the tests' own references are too.
option(OSTREL_UNITY_TESTS "Compile the sources of each test program in batches" ON)
option(OSTREL_UNITY_LIBS "Compile the sources of each library in batches" ON)
set(OSTREL_UNITY_BATCH 8 CACHE STRING "Most source files in one batch")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# ostrel_batch(<target>): the target's sources compile in batches (sorted once every target is known).
function(ostrel_batch target)
  set_property(GLOBAL APPEND PROPERTY OSTREL_UNITY_TARGETS ${target})
  get_property(deferred GLOBAL PROPERTY OSTREL_UNITY_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY OSTREL_UNITY_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ostrel_unity_group_programs)
  endif()
endfunction()

# ostrel_batch_library(<target>)
function(ostrel_batch_library target)
  if(OSTREL_UNITY_LIBS)
    ostrel_batch(${target})
  endif()
endfunction()

# ostrel_test_options(<target>): the options of test code. A sanitizer build keeps the test code's
# line tables, so that a report names the test's own lines too.
function(ostrel_test_options target)
  if(OSTREL_FUZZ)
    return()
  endif()
  if(OSTREL_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g0 -O1>)
  endif()
endfunction()

# ostrel_test_program(<target>)
# Some fifty test programs each link the whole engine, and under the sanitizers each start-up fix-up
# of a pointer (the sanitizers' records are made of them) takes a 24-byte relocation entry, a quarter
# of the program on disk; packed, their table is a few kilobytes.
#
# Each also takes the build's OpenEXR module from its environment, which the program never reads
# (libs/codecs/testing).
function(ostrel_test_program target)
  ostrel_test_options(${target})
  target_link_libraries(${target} PRIVATE ostrel_exr_test_module ostrel_coder_test_hook)
  # Every AV1 coding runs in the coder program, which the test programs are handed (OSTREL_CODER).
  add_dependencies(${target} ostrel-coder)
  if(OSTREL_PACK_RELATIVE_RELOCS)
    target_link_options(${target} PRIVATE "-Wl,-z,pack-relative-relocs")
  endif()
  if(OSTREL_UNITY_TESTS)
    ostrel_batch(${target})
  endif()
endfunction()

# Sorts the sources of every batched target into batches, in one run of the script once every target
# is known (starting the interpreter once per target would cost more than the sorting), then writes
# the batch files and puts them in place of their members.
function(ostrel_unity_group_programs)
  get_property(targets GLOBAL PROPERTY OSTREL_UNITY_TARGETS)
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(srcs ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(includes ${target} INCLUDE_DIRECTORIES)
    set(line "${target}")
    foreach(inc IN LISTS includes)
      if(inc AND NOT inc MATCHES "[$<>]" AND IS_DIRECTORY "${inc}")
        string(APPEND line " -I${inc}")
      endif()
    endforeach()
    set(count 0)
    foreach(src IN LISTS srcs)
      if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      set(own "")
      foreach(property GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                       SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
        get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
        if(value AND NOT value STREQUAL "NOTFOUND")
          set(own ON)
        endif()
      endforeach()
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE inside)
      if(own OR NOT inside)
        continue()
      endif()
      string(APPEND line " ${path}")
      math(EXPR count "${count} + 1")
    endforeach()
    if(count GREATER 1)
      list(APPEND programs "${line}")
    endif()
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/unity_programs.txt)
  set(groups_file ${CMAKE_BINARY_DIR}/unity_groups.txt)
  list(JOIN programs "\n" text)
  file(WRITE ${list_file} "${text}\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py
                          ${OSTREL_UNITY_BATCH} ${list_file} ${groups_file}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${groups_file} lines)
  set(batch_dir ${CMAKE_BINARY_DIR}/batches)
  set(batches "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([^ ]+) ([0-9]+) (.*)$" _ "${line}")
    set(batch ${CMAKE_MATCH_1}_${CMAKE_MATCH_2})
    cmake_path(RELATIVE_PATH CMAKE_MATCH_3 BASE_DIRECTORY ${batch_dir} OUTPUT_VARIABLE member)
    if(NOT batch IN_LIST batches)
      list(APPEND batches ${batch})
      set(target_of_${batch} ${CMAKE_MATCH_1})
      set(members_of_${batch} "")
      set(includes_of_${batch} "")
    endif()
    list(APPEND members_of_${batch} ${CMAKE_MATCH_3})
    string(APPEND includes_of_${batch} "#include \"${member}\"\n")
  endforeach()
  foreach(batch IN LISTS batches)
    list(LENGTH members_of_${batch} size)
    if(size LESS 2)
      continue()
    endif()
    set(file ${batch_dir}/${batch}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "// One unit of ${target_of_${batch}}: its members, written by cmake.\n${includes_of_${batch}}")
    set_source_files_properties(${members_of_${batch}} TARGET_DIRECTORY ${target_of_${batch}}
                                PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target_of_${batch}} PRIVATE ${file})
  endforeach()
endfunction()

# The paths a test program or benchmark reads at run time (the sample files, fixtures, the program,
# peer tools), all in one file at the top of the build folder that the programs find from their own
# location (libs/base/include/ostrel/base/testing/build_paths.hpp). On a compile line they would make
# every unit of a test differ from one clone to the next, and the compiler cache miss them all.
# ostrel_test_path(<name> <path>): records <name>; the path may hold generator expressions. A name
# has one path for every program.
function(ostrel_test_path name path)
  get_property(names GLOBAL PROPERTY OSTREL_TEST_PATH_NAMES)
  if(name IN_LIST names)
    get_property(recorded GLOBAL PROPERTY OSTREL_TEST_PATH_${name})
    if(NOT recorded STREQUAL path)
      message(FATAL_ERROR "${name} is both ${recorded} and ${path}")
    endif()
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREL_TEST_PATH_NAMES ${name})
  set_property(GLOBAL PROPERTY OSTREL_TEST_PATH_${name} "${path}")
endfunction()

# ostrel_test_peer(<variable> <package> <program names>...): the path of a program that tests run, or
# that builds their fixtures, in <variable>. A test build does not configure without it: the tests
# that need it would otherwise prove nothing, so the message names the package to install.
function(ostrel_test_peer variable package)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    message(FATAL_ERROR "the tests need ${ARGV2} (Debian package ${package}), which tools/deps --tests installs: "
                        "run it, then configure again")
  endif()
endfunction()

# Writes the recorded paths, once every folder has added its own.
function(ostrel_write_test_paths)
  get_property(names GLOBAL PROPERTY OSTREL_TEST_PATH_NAMES)
  set(text "")
  foreach(name IN LISTS names)
    get_property(path GLOBAL PROPERTY OSTREL_TEST_PATH_${name})
    string(APPEND text "${name}=${path}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/ostrel-test-paths.txt CONTENT "${text}")
endfunction()

# ostrel_add_library(<area> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# Builds libs/<area>/src/*.cpp into the static library ostrel_<area> with the public headers of
# libs/<area>/include.
function(ostrel_add_library area)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(ostrel_${area} STATIC ${srcs})
  add_library(ostrel::${area} ALIAS ostrel_${area})
  target_include_directories(ostrel_${area} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                            PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${area} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  ostrel_use_pch(ostrel_${area} common)
  ostrel_batch_library(ostrel_${area})
endfunction()

# ostrel_test_environment(<test>...): what a registered test runs with. The build's OpenEXR module and
# its coder program are handed over by their paths, since a test program lives outside the tree's
# program folder. Under the
# sanitizers an allocation the machine cannot serve fails as it does without them (malloc returns
# null; the program's operator new, which takes its blocks from malloc there, throws, which it turns
# into its memory error) instead of ending the process with a report, and leaks inside the platform
# libraries (fuzz/lsan.supp) are left out of the report; ours still fail the test. A test program's
# operator new is the sanitizer's, which ends the process whatever the options say.
#
# Every such test also records, for the census of parameters (libs/engine/src/
# param_census.hpp), which keys and value types the command handlers it runs read: into one folder
# that a first test empties and a last one, param_census, reads once every other test is done.
set(OSTREL_PARAM_CENSUS_DIR ${CMAKE_BINARY_DIR}/param-census)
# The inputs that several entries of a test program share (libs/base/include/ostrel/base/testing/
# shared_fixture.hpp): made once a run, in a folder that a first test empties.
set(OSTREL_TEST_FIXTURES_DIR ${CMAKE_BINARY_DIR}/test-fixtures)
if(OSTREL_TESTS)
  add_test(NAME test_fixtures_reset COMMAND ${CMAKE_COMMAND} -E rm -rf ${OSTREL_TEST_FIXTURES_DIR})
  set_tests_properties(test_fixtures_reset PROPERTIES FIXTURES_SETUP test_fixtures)
endif()
# The environment of every test, as a list of NAME=value.
function(ostrel_test_environment_list out)
  set(env "OSTREL_EXR_FULL_MODULE=$<TARGET_FILE:ostrel_exr_full>" "OSTREL_CODER=$<TARGET_FILE:ostrel-coder>"
          "OSTREL_PARAM_CENSUS=${OSTREL_PARAM_CENSUS_DIR}"
          "OSTREL_TEST_FIXTURES=${OSTREL_TEST_FIXTURES_DIR}")
  if(OSTREL_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=allocator_may_return_null=1"
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/fuzz/lsan.supp")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()
function(ostrel_test_environment)
  ostrel_test_environment_list(env)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ${env})
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED param_census test_fixtures)
endfunction()

# ostrel_test_bound(<variable> <seconds>): the time bound of a test. A sanitized program runs a few
# times slower, beside every other test at once: there the bound is six times as long, within the
# 2,700 seconds tools/test gives any test there.
function(ostrel_test_bound variable seconds)
  if(OSTREL_SANITIZE)
    math(EXPR seconds "${seconds} * 6")
    if(seconds GREATER 2700)
      set(seconds 2700)
    endif()
  endif()
  set(${variable} ${seconds} PARENT_SCOPE)
endfunction()

# ostrel_gtest_entries(<target> [TIMEOUT <seconds>] [SPLIT <source files>...])
# Registers a GoogleTest program as one CTest entry per source file of its tests, <target>/<file
# stem>, so that ctest -j spreads a program's files over the machine rather than running them one
# after the other, and a slow file decides no more than its own entry's time. A file named in SPLIT
# (its tests too long together for one entry, each of them self-contained) gives an entry per test,
# <target>/<file stem>/<suite>.<test>. The entries are written by cmake/test_entries.py each time the
# program is linked, from the tests it lists; before that one entry stands for the program and fails.
# Each entry is bound to TIMEOUT seconds (300 by default): a bound on a hang, far above any entry's
# time on a loaded machine of two cores.
function(ostrel_gtest_entries target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SPLIT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  ostrel_test_bound(timeout ${ARG_TIMEOUT})
  ostrel_test_environment_list(env)
  list(JOIN ARG_SPLIT ";" split)
  set(settings ${CMAKE_CURRENT_BINARY_DIR}/${target}_entry_settings.cmake)
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cmake)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(GENERATE OUTPUT ${settings} CONTENT
"# split:${split}
# What every entry of ${target} runs with, written by cmake.
macro(ostrel_entry name)
  set_tests_properties(\${name} PROPERTIES ENVIRONMENT [==[${env}]==] FIXTURES_REQUIRED [==[param_census;test_fixtures]==] TIMEOUT ${timeout})
endmacro()
")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/test_entries.py
                             $<TARGET_FILE:${target}> ${target} ${settings} ${entries}
                     COMMENT "Listing the tests of ${target}" VERBATIM)
  file(WRITE ${include}
"if(EXISTS [==[${entries}]==])
  include([==[${entries}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# ostrel_add_tests(<area> [DEPS <targets>...] [MAIN <target>] [SPLIT <source files>...])
# Builds libs/<area>/tests/*.cpp into one GoogleTest executable <area>_tests, registered as an entry per
# file of its tests (per test for the files in SPLIT, as ostrel_gtest_entries has it).
# MAIN names a library holding the program's main in place of GoogleTest's.
function(ostrel_add_tests area)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAIN" "DEPS;SPLIT" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${area}_tests ${srcs})
  target_include_directories(${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${area}_tests PRIVATE ostrel_${area} ${ARG_DEPS} GTest::gtest ${ARG_MAIN})
  ostrel_gtest_entries(${area}_tests SPLIT ${ARG_SPLIT})
  ostrel_test_program(${area}_tests)
  # The engine's tests run commands through the session.
  if(area STREQUAL "engine")
    ostrel_use_pch(${area}_tests session TESTS)
  else()
    ostrel_use_pch(${area}_tests common TESTS)
  endif()
endfunction()

# ---- Command families -------------------------------------------------------------------------------
# The engine's core (session, dispatch, edit step, jobs, command table) knows no command family. Each
# family is its own library under libs/cmds and joins the engine at start-up through the Installer
# (libs/engine/include/ostrel/engine/install.hpp): it binds a predicate and a handler to each of its
# rows of the command table, adds the hooks dispatch runs for its commands and the after-command
# observers it needs, and fills the service slots it provides. The catalog (libs/cmds/catalog) is the
# one place that names every family and installs them all.
#
# A family links the engine (the core and the small kit of helpers families share) and the areas
# below it, never another family: what two families share moves down to the engine's kit, or becomes
# a service slot that one family fills. The include paths enforce it (a family sees no other family's
# headers), and the layering check of libs/cmds/CMakeLists.txt fails when a source includes one anyway.
#
# Adding a family touches its own folder, one line of libs/cmds/CMakeLists.txt and one line of the
# catalog (and at most one new slot in services.hpp when another family must reach it):
#   libs/cmds/<family>/CMakeLists.txt                  ostrel_add_family(<family> [DEPS ...])
#   libs/cmds/<family>/include/ostrel/cmds/<family>.hpp  void install(engine::Installer&);
#   libs/cmds/<family>/src/install.cpp                 binds the family's rows, by id
#   libs/cmds/<family>/src/*.cpp, *.hpp                its handlers and private headers
#   libs/cmds/<family>/tests/*.cpp                     cmds_<family>_tests, run with every family installed
# The rows themselves (ids, labels, notations, flags) are data, in libs/engine/table/commands.tsv.

# ostrel_add_family(<family> [DEPS <targets>...])
function(ostrel_add_family family)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^ostrel_cmds_")
      message(FATAL_ERROR "the ${family} commands link ${dep}: a command family never uses another family")
    endif()
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(ostrel_cmds_${family} STATIC ${srcs})
  add_library(ostrel::cmds_${family} ALIAS ostrel_cmds_${family})
  target_include_directories(ostrel_cmds_${family} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                                    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_cmds_${family} PUBLIC ostrel_engine PRIVATE ${ARG_DEPS})
  ostrel_use_pch(ostrel_cmds_${family} session)
  ostrel_batch_library(ostrel_cmds_${family})
  set_property(GLOBAL APPEND PROPERTY OSTREL_FAMILIES ${family})
  if(NOT OSTREL_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(cmds_${family}_tests ${tests})
  target_include_directories(cmds_${family}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(cmds_${family}_tests PRIVATE ostrel_cmds_${family} ostrel_cmds_test_main ${ARG_DEPS})
  ostrel_gtest_entries(cmds_${family}_tests)
  ostrel_test_program(cmds_${family}_tests)
  ostrel_use_pch(cmds_${family}_tests session TESTS)
endfunction()
