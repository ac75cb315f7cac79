# Precompiled headers. Much of a translation unit's cost is parsing the same headers, so the ones
# nearly every unit of a tier parses are parsed once per build and reused by every target of the tier:
#   common   the standard library                          (every library)
#   session  common + fmt, JSON and the engine's session     (the command families)
# and each again with GoogleTest for the test programs. A tier holds only what nearly all of its units
# include anyway: GCC instantiates at the end of every unit what a precompiled header brings in, so a
# heavy header that a unit would not have parsed makes that unit slower, not faster. A tier's header is
# built by its own small target whose flags match every user's, since GCC takes a precompiled header
# only under the same options; -Winvalid-pch (added with it) says when one is refused.
# Loading a precompiled header (tens to hundreds of megabytes) costs part of what parsing the headers
# did, so it pays where a unit is big: since sources compile in batches, a batch saves a tenth or more
# of its time, test batches (GoogleTest) most.
option(OSTREL_PCH "Precompile the headers shared by the translation units of a tier" ON)

# ostrel_use_pch(<target> <common|session> [TESTS])
function(ostrel_use_pch target tier)
  if(NOT OSTREL_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  set(holder ostrel_pch_${tier})
  # A precompiled header keeps the names of the headers it read (and lists them in the dependencies
  # of every unit built on it), and the compiler cache hands a cached one to any build whose inputs
  # have the same contents at the same names. So every header is named through an include path,
  # never by an absolute path, and the cache's base directory makes those paths relative to the
  # build folder: a precompiled header made in another checkout names this checkout's own headers,
  # whose contents the cache found to be the same. A new clone then reuses the cached header and
  # every unit built on it, instead of compiling everything again.
  set(headers "\"pch/${tier}.hpp\"")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake)
  if(ARG_TESTS)
    set(holder ${holder}_tests)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  get_property(made GLOBAL PROPERTY OSTREL_PCH_HOLDERS)
  if(NOT holder IN_LIST made)
    set_property(GLOBAL APPEND PROPERTY OSTREL_PCH_HOLDERS ${holder})
    add_library(${holder} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cpp)
    target_include_directories(${holder} PRIVATE ${CMAKE_SOURCE_DIR}/cmake)
    # The session's header needs the engine's public headers and what they include, nothing else, so
    # a library added elsewhere leaves the precompiled header (and every unit built on it) as it was.
    # Include paths only: linking the engine would order the header after its whole build.
    if(tier STREQUAL "session")
      target_include_directories(${holder} PRIVATE
                                 $<TARGET_PROPERTY:ostrel_engine,INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
    target_link_libraries(${holder} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
    if(ARG_TESTS)
      target_link_libraries(${holder} PRIVATE GTest::gtest)
      ostrel_test_options(${holder})
    endif()
    target_precompile_headers(${holder} PRIVATE ${headers})
    # The cache looks a precompiled header up by the contents of the headers its compile listed (its
    # depend mode), never by the preprocessed text: headers whose edits move only comments read the
    # same there, and a header made from their older text names their older sizes, so that every
    # unit including one of them again would define its contents twice.
    list(FIND CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}" at)
    if(CCACHE_PROGRAM AND at GREATER 0)
      set(launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
      list(INSERT launcher ${at} CCACHE_DEPEND=1)
      set_target_properties(${holder} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# ccache caches units built with a precompiled header, and the header itself, only when told to
# overlook what a precompiled header changes: its defines, its time macros and its fresh mtime.
if(OSTREL_PCH AND CCACHE_PROGRAM)
  list(FIND CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM} at)
  if(at GREATER 0)
    list(INSERT CMAKE_CXX_COMPILER_LAUNCHER ${at}
         CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  endif()
endif()
