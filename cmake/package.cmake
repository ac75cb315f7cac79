# The Debian package of the program (`cpack` in the build folder writes ostrel-cli_<version>_<arch>.deb),
# for hosts that run the program without building it: `apt install ./ostrel-cli_….deb` brings what
# it needs to run.
#
# Its Depends: dpkg-shlibdeps names the packages of the shared libraries that the program and the
# OpenEXR module link; the libraries the program opens only when a file needs them (HarfBuzz,
# libheif, libjxl, OpenEXR's core) are no link of its, so their packages are found here, from the
# sonames the program opens. Everything else it reads is built in (the fonts, the word list, the
# colour profiles, the face detector's weights). Printing through `lp` needs cups-client, which a
# host without printers does without.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ostrel developers <ostrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless command-line program of the Ostrel layered photo editor")
set(CPACK_PACKAGE_DESCRIPTION
    "Opens layered documents (the native bundle, PSD/PSB, TIFF, camera raw and flat image files), changes them with the editor's commands, renders them and writes them back. Scripts and AI agents drive it through one-shot subcommands, a JSON-lines server and an MCP server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cups-client)
# The one shared library, the OpenEXR module, is the program's own in a folder of its own: no
# ldconfig run after installing.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_LDCONFIG OFF)
# Line tables are for the build's backtraces; the package's files are stripped (a fraction of the size).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

# The package of each library the program opens on first use, by the soname it opens (the text,
# HEIF, OpenEXR and camera raw libraries name theirs).
get_property(jxl_soname GLOBAL PROPERTY OSTREL_LIBJXL_SONAME)
set(OSTREL_OPENED_SONAMES libharfbuzz.so.0 libheif.so.1 libOpenEXRCore-3_1.so.30 ${jxl_soname})
find_program(OSTREL_DPKG_QUERY dpkg-query)
set(opened_packages "")
if(OSTREL_DPKG_QUERY)
  foreach(soname IN LISTS OSTREL_OPENED_SONAMES)
    find_library(OSTREL_OPENED_${soname} NAMES ${soname} NO_CACHE)
    if(NOT OSTREL_OPENED_${soname})
      message(FATAL_ERROR "${soname}, which the program opens, is not installed: run tools/deps")
    endif()
    execute_process(COMMAND ${OSTREL_DPKG_QUERY} -S ${OSTREL_OPENED_${soname}}
                    OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)")
      message(FATAL_ERROR "no package holds ${OSTREL_OPENED_${soname}}, which the program opens")
    endif()
    list(APPEND opened_packages ${CMAKE_MATCH_1})
  endforeach()
endif()
list(JOIN opened_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

# cpack installs what the build made and never builds: the program is made by `tools/build --program`
# (or tools/ostrel-cli) first, and a package made while tests run cannot relink them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
