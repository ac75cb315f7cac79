# Every library that reads bytes from outside (the codecs, the compressors, the XML and text
# libraries) is linked shared, so that the fix Debian ships for a hostile-file bug in one of them
# reaches the program with the next update. A library that only computes on the numbers we hand it
# (FFTW, and libdeflate's compressor in a renamed copy: libs/codecs/CMakeLists.txt) is linked from the
# static archive Debian ships beside it: each shared library a process loads costs it the mapping,
# the page faults and a share of every symbol lookup in each run.
option(OSTREL_STATIC_DEPS "Link the libraries that read no outside bytes (FFTW, libdeflate's compressor) from their static archives" ON)

# The archive beside a shared library path (/x/libfoo.so[.N] -> /x/libfoo.a), or the path itself.
function(_ostrel_archive_of path out)
  set(result "${path}")
  if(path MATCHES "^(.*)/lib([^/]+)\\.so(\\.[0-9.]+)?$")
    set(candidate "${CMAKE_MATCH_1}/lib${CMAKE_MATCH_2}.a")
    if(EXISTS "${candidate}")
      set(result "${candidate}")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Points the imported target at the archives of its libraries.
function(ostrel_link_archives target)
  if(NOT OSTREL_STATIC_DEPS OR NOT TARGET ${target})
    return()
  endif()
  foreach(prop IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG IMPORTED_LOCATION_RELWITHDEBINFO)
    get_target_property(location ${target} ${prop})
    if(location)
      _ostrel_archive_of("${location}" archive)
      set_target_properties(${target} PROPERTIES ${prop} "${archive}")
    endif()
  endforeach()
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  set(swapped "")
  foreach(lib IN LISTS links)
    _ostrel_archive_of("${lib}" archive)
    list(APPEND swapped "${archive}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${swapped}")
endfunction()

# ostrel_renamed_archive(<target> <archive> <prefix> <new prefix>): an imported static library
# <target>, a copy of <archive> in which every name of a function or variable the archive defines for
# other files, each of which must start with <prefix>, starts with <new prefix> instead, references
# between its objects included. A library the program carries beside the shared one that another
# shared library loads (libtiff loads libdeflate) must not share its names: the program would give
# its own copy to that library, or take the shared one's. Made when cmake runs, and again when the
# archive changes.
function(ostrel_renamed_archive target archive prefix new_prefix)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.names)
  # nm says so on its error output for each object without names (an archive may hold one per
  # processor family).
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${archive} OUTPUT_VARIABLE table ERROR_VARIABLE errors
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm could not read ${archive}: ${errors}")
  endif()
  string(REPLACE "\n" ";" rows "${table}")
  set(names "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^[0-9a-f]* *[A-Za-z] ([^ ]+)$")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    string(FIND "${name}" "${prefix}" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "${archive} defines ${name}, which does not start with ${prefix}: its copy could meet "
                          "the shared library's under that name")
    endif()
    string(LENGTH "${prefix}" skip)
    string(SUBSTRING "${name}" ${skip} -1 rest)
    list(APPEND names "${name} ${new_prefix}${rest}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(NOT names)
    message(FATAL_ERROR "${archive} defines no name")
  endif()
  list(JOIN names "\n" text)
  file(WRITE ${map} "${text}\n")
  execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${map} ${archive} ${copy} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy could not copy ${archive}")
  endif()
  # Beside the copy, the archive it was made from: the package's copyright file covers that one.
  file(WRITE ${copy}.from "${archive}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive})
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${copy})
endfunction()
