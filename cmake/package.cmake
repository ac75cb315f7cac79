# The Debian package of the program (`cpack` in the build folder writes ostrel-cli_<version>_<arch>.deb),
# for hosts that run the program without building it: `apt install ./ostrel-cli_….deb` brings what
# it needs to run.
#
# Its Depends: dpkg-shlibdeps names the packages of the shared libraries that the program and the
# OpenEXR module link; the libraries the program opens only when a run needs them (the codec,
# compression, XML and text libraries of cmake/lazy_libraries.cmake, HarfBuzz, libheif, libjxl,
# OpenEXR's core) are no link of its, so their packages are found here, from the sonames the program
# opens, each with the version its shlibs file asks of a program linked with it (what dpkg-shlibdeps
# takes where a package has no symbols file), and added where the links do not name them already.
# Everything else it
# reads is built in (the fonts, the word list, the colour profiles, the face detector's weights;
# cmake/debian/copyright names each with its licence, and that of FFTW, which it carries).
# Printing through `lp` needs cups-client, which a host without printers does without.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Maintainer field and the changelog's signature. The project has no mail host of its own to
# give, so the default is in a domain reserved for the purpose (RFC 2606) that no one's mail
# server answers for; whoever publishes the package names themselves with -DOSTREL_PACKAGE_CONTACT.
set(OSTREL_PACKAGE_CONTACT "Ostrel developers <developers@ostrel.example>" CACHE STRING
    "Name and mail address of the Debian package's maintainer")
set(CPACK_PACKAGE_CONTACT "${OSTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless command-line program of the Ostrel layered photo editor")
# Lines of the long description stay within Debian's 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Opens layered documents (the native bundle, PSD/PSB, TIFF, camera raw and\nflat image files), changes them with the editor's commands, renders them and\nwrites them back. Scripts and AI agents drive it through one-shot\nsubcommands, a JSON-lines server and an MCP server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cups-client)
# dpkg-shlibdeps runs in cmake/package_depends.cmake, over the files as they are packed, and its
# packages are joined there with those of the opened sonames, each named once. CPack's own run would
# add them a second time, and with it CPack 3.25 writes maintainer scripts that call ldconfig for
# any shared object in or one folder below /usr/lib: the OpenEXR module is the program's own, in a
# folder no loader searches, which Debian's policy says needs no ldconfig.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake)
# Line tables are for the build's backtraces; the package's files are stripped (a fraction of the size).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

# The package of each library the program opens on first use, by the soname it opens (the text,
# HEIF, OpenEXR and camera raw libraries name theirs).
get_property(jxl_soname GLOBAL PROPERTY OSTREL_LIBJXL_SONAME)
get_property(lazy_sonames GLOBAL PROPERTY OSTREL_LAZY_SONAMES)
set(OSTREL_OPENED_SONAMES libharfbuzz.so.0 libheif.so.1 libOpenEXRCore-3_1.so.30 ${jxl_soname} ${lazy_sonames})
find_program(OSTREL_DPKG_QUERY dpkg-query)
set(opened_packages "")
if(OSTREL_DPKG_QUERY)
  foreach(soname IN LISTS OSTREL_OPENED_SONAMES)
    find_library(OSTREL_OPENED_${soname} NAMES ${soname} NO_CACHE)
    if(NOT OSTREL_OPENED_${soname})
      message(FATAL_ERROR "${soname}, which the program opens, is not installed: run tools/deps")
    endif()
    # dpkg knows a file by the path its package ships, which may be the file behind a link or lie
    # under /lib, merged with /usr/lib.
    set(path ${OSTREL_OPENED_${soname}})
    file(REAL_PATH ${path} real)
    string(REGEX REPLACE "^/usr/lib/" "/lib/" merged "${path}")
    string(REGEX REPLACE "^/usr/lib/" "/lib/" merged_real "${real}")
    set(owner "")
    foreach(candidate IN ITEMS ${path} ${real} ${merged} ${merged_real})
      execute_process(COMMAND ${OSTREL_DPKG_QUERY} -S ${candidate}
                      OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0)
        break()
      endif()
    endforeach()
    if(NOT rc EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)")
      message(FATAL_ERROR "no package holds ${path}, which the program opens")
    endif()
    set(package ${CMAKE_MATCH_1})
    # The shlibs line of lib<name>.so.<version> reads "lib<name> <version> <dependency>".
    set(dependency ${package})
    execute_process(COMMAND ${OSTREL_DPKG_QUERY} --control-show ${package} shlibs
                    OUTPUT_VARIABLE shlibs RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
      string(REPLACE "\n" ";" lines "${shlibs}")
      foreach(line IN LISTS lines)
        if(line MATCHES "^([^ ]+) ([^ ]+) (.+)$")
          if("${CMAKE_MATCH_1}.so.${CMAKE_MATCH_2}" STREQUAL soname)
            set(dependency "${CMAKE_MATCH_3}")
            break()
          endif()
        endif()
      endforeach()
    endif()
    list(APPEND opened_packages "${dependency}")
  endforeach()
endif()
list(REMOVE_DUPLICATES opened_packages)
set(CPACK_OSTREL_OPENED_PACKAGES "${opened_packages}")

# The copyright file of the program and of all it carries, and the changelog every Debian package
# has (a package of its own making: one entry, the version), both where Debian keeps them.
include(GNUInstallDirs)
string(TIMESTAMP OSTREL_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(ostrel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_dependencies(ostrel-cli ostrel_changelog)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrel-cli)

# cpack installs what the build made and never builds: the program is made by `tools/build --program`
# (or tools/ostrel-cli) first, and a package made while tests run cannot relink them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
