# Run by cpack once the package's files are laid out (CPACK_PRE_BUILD_SCRIPTS): sets the package's
# Depends to the packages dpkg-shlibdeps finds for the ELF files as they are packed (stripped), then
# the packages of the libraries the program opens (CPACK_OSTREL_OPENED_PACKAGES, each with its
# version bound) that the first part does not name, so that each package is named once.

cmake_policy(VERSION 3.25)

find_program(OSTREL_SHLIBDEPS dpkg-shlibdeps)
if(NOT OSTREL_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is missing: run tools/deps (it installs dpkg-dev)")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(elf_files "")
foreach(f IN LISTS files)
  if(NOT IS_SYMLINK "${f}")
    file(READ "${f}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files "${f}")
    endif()
  endif()
endforeach()

# dpkg-shlibdeps looks for debian/control in the folder it runs in; an empty one is enough.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${OSTREL_SHLIBDEPS} --ignore-missing-info -O ${elf_files}
                WORKING_DIRECTORY "${work}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(NOT rc EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps ${elf_files}: ${errors}")
endif()
string(REPLACE ", " ";" depends "${CMAKE_MATCH_1}")

set(named "")
foreach(entry IN LISTS depends)
  # Each alternative of an entry ("a (>= 1) | b") counts as named.
  string(REGEX MATCHALL "(^|\\|) *[^ |(]+" alternatives "${entry}")
  foreach(alternative IN LISTS alternatives)
    string(REGEX REPLACE "^[| ]+" "" alternative "${alternative}")
    string(REGEX REPLACE ":.*" "" alternative "${alternative}")
    list(APPEND named "${alternative}")
  endforeach()
endforeach()
foreach(entry IN LISTS CPACK_OSTREL_OPENED_PACKAGES)
  string(REGEX REPLACE " .*" "" package "${entry}")
  if(NOT package IN_LIST named)
    list(APPEND depends "${entry}")
    list(APPEND named "${package}")
  endif()
endforeach()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
