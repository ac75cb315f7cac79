# Every library that reads bytes from outside (the codecs, the compressors, the XML and text
# libraries) is linked shared, so that the fix Debian ships for a hostile-file bug in one of them
# reaches the program with the next update. A library that only computes on the numbers we hand it
# (FFTW) is linked from the static archive Debian ships beside it: each shared library a process
# loads costs it the mapping, the page faults and a share of every symbol lookup in each run.
option(OSTREL_STATIC_DEPS "Link the libraries that read no outside bytes (FFTW) from their static archives" ON)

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
