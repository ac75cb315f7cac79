include(${CMAKE_CURRENT_LIST_DIR}/pch.cmake)

# Test programs cost most of a cold build, and most of a test unit's time goes to parsing and
# instantiating the same headers (GoogleTest, JSON, the document model) that every other unit of its
# program parses again. So a test program's sources are compiled in batches, one unit per batch.
# Sources whose file-local names would meet in one unit go to different batches (cmake/unity_groups.py
# sorts them when cmake runs, so a helper added since then may clash until cmake runs again); a clash
# the sorting cannot see is a compile error naming both definitions, mended by renaming one. Test
# code needs no line tables: GoogleTest reports its own file and line, and the libraries under test
# keep theirs for backtraces.
option(OSTREL_UNITY_TESTS "Compile the sources of each test program in batches" ON)
set(OSTREL_UNITY_BATCH 8 CACHE STRING "Most source files in one batch of a test program")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# ostrel_test_program(<target>)
function(ostrel_test_program target)
  if(NOT OSTREL_SANITIZE AND NOT OSTREL_FUZZ)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g0>)
  endif()
  if(NOT OSTREL_UNITY_TESTS)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(paths "")
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      list(APPEND paths ${path})
    endif()
  endforeach()
  list(LENGTH paths count)
  if(count LESS 2)
    return()
  endif()
  list(JOIN paths " " line)
  set_property(GLOBAL APPEND PROPERTY OSTREL_UNITY_PROGRAMS "${target} ${line}")
  get_property(deferred GLOBAL PROPERTY OSTREL_UNITY_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY OSTREL_UNITY_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ostrel_unity_group_programs)
  endif()
endfunction()

# Sorts the sources of every test program into batches, in one run of the script once every program
# is known: starting the interpreter once per program would cost more than the sorting.
function(ostrel_unity_group_programs)
  get_property(programs GLOBAL PROPERTY OSTREL_UNITY_PROGRAMS)
  set(list_file ${CMAKE_BINARY_DIR}/unity_programs.txt)
  set(groups_file ${CMAKE_BINARY_DIR}/unity_groups.txt)
  list(JOIN programs "\n" text)
  file(WRITE ${list_file} "${text}\n")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py
                          ${OSTREL_UNITY_BATCH} ${list_file} ${groups_file}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${groups_file} lines)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([^ ]+) ([0-9]+) (.*)$" _ "${line}")
    set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${CMAKE_MATCH_1}
                                PROPERTIES UNITY_GROUP ${CMAKE_MATCH_1}_${CMAKE_MATCH_2})
  endforeach()
  foreach(program IN LISTS programs)
    string(REGEX MATCH "^[^ ]+" target "${program}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endforeach()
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
endfunction()

# ostrel_add_tests(<area> [DEPS <targets>...] [MAIN <target>])
# Builds libs/<area>/tests/*.cpp into one GoogleTest executable <area>_tests, registered as one CTest test.
# MAIN names a library holding the program's main in place of GoogleTest's.
function(ostrel_add_tests area)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAIN" "DEPS" ${ARGN})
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
  target_compile_definitions(${area}_tests PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
  add_test(NAME ${area}_tests COMMAND ${area}_tests --gtest_brief=1)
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
  target_compile_definitions(cmds_${family}_tests PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
  add_test(NAME cmds_${family}_tests COMMAND cmds_${family}_tests --gtest_brief=1)
  ostrel_test_program(cmds_${family}_tests)
  ostrel_use_pch(cmds_${family}_tests session TESTS)
endfunction()
