# The shared libraries the program opens on first use instead of at start: the codecs, the
# compressors, the XML and text libraries and the worker pool's. Each library the dynamic linker
# loads costs every run its mapping, its page faults and a share of every symbol look-up; most runs
# need few of these, and `--version` none. They stay Debian's shared libraries, loaded from the
# system by their sonames, so that a fix Debian ships for one reaches the program with its update.
#
# The program is linked with a stand-in for every function each of them exports (cmake/lazy_stubs.py,
# apps/ostrel-cli/linking/), which opens the library by the soname of the file found here at the first
# call; the code calling the libraries is written and compiled as if the program linked them. The
# test programs link the libraries themselves. A library that the libraries here load in turn (libtiff's
# LZMA, JBIG and LERC codecs, ICU's data) is loaded with it.
#
# The file lib<name>.so stands for (FILE) and its soname (SONAME).
function(_ostrel_shared_library name file_var soname_var)
  find_library(OSTREL_SHARED_${name} NAMES ${name})
  if(NOT OSTREL_SHARED_${name})
    message(FATAL_ERROR "lib${name}.so is missing: run tools/deps")
  endif()
  file(REAL_PATH "${OSTREL_SHARED_${name}}" file)
  execute_process(COMMAND ${CMAKE_READELF} -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${file} has no soname")
  endif()
  set(${file_var} "${file}" PARENT_SCOPE)
  set(${soname_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# ostrel_open_on_first_use(<name> <what> [LINKED_WHEN_SANITIZED]): lib<name>.so, "the <what>" in the
# messages. A sanitized build links it at start instead when LINKED_WHEN_SANITIZED is given or the
# library has thread-local storage: LeakSanitizer (GCC 12's, on Debian 12's C library) cannot read
# the thread-local blocks of a library opened while threads run, and its check at exit fails.
function(ostrel_open_on_first_use name what)
  cmake_parse_arguments(arg "LINKED_WHEN_SANITIZED" "" "" ${ARGN})
  _ostrel_shared_library(${name} file soname)
  if(OSTREL_SANITIZE OR OSTREL_FUZZ)
    execute_process(COMMAND ${CMAKE_READELF} -lW "${file}" OUTPUT_VARIABLE segments)
    if(arg_LINKED_WHEN_SANITIZED OR segments MATCHES "\n *TLS ")
      return()
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREL_LAZY_LIBRARIES "${name}|${what}|${soname}|${file}")
  set_property(GLOBAL APPEND PROPERTY OSTREL_LAZY_SONAMES "${soname}")
endfunction()

if(NOT CMAKE_READELF)
  find_program(CMAKE_READELF readelf REQUIRED)
endif()
ostrel_open_on_first_use(png16 "PNG library")
ostrel_open_on_first_use(z "zlib compression library")
ostrel_open_on_first_use(deflate "libdeflate compression library")
ostrel_open_on_first_use(jpeg "JPEG library")
ostrel_open_on_first_use(tiff "TIFF library")
ostrel_open_on_first_use(webp "WebP library")
ostrel_open_on_first_use(webpdemux "WebP container library")
ostrel_open_on_first_use(gif "GIF library")
ostrel_open_on_first_use(zstd "Zstandard compression library")
ostrel_open_on_first_use(pugixml "XML library")
# The worker pool: most short runs never start it.
ostrel_open_on_first_use(tbb "thread pool library")
# The undefined-behaviour sanitizer's check of dynamic types reads the type information of ICU's
# classes, which is data of ICU's.
ostrel_open_on_first_use(icuuc "Unicode library" LINKED_WHEN_SANITIZED)

# ostrel_link_on_first_use(<executable> <binder source>): links the stand-ins of every library above
# into the executable, which then loads none of them at start. The link check after each link fails
# the build when one is still linked (a use of data it exports, which no stand-in can take).
function(ostrel_link_on_first_use target binder)
  get_property(libraries GLOBAL PROPERTY OSTREL_LAZY_LIBRARIES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/lazy)
  set(script ${PROJECT_SOURCE_DIR}/cmake/lazy_stubs.py)
  set(sources ${binder})
  set(checked "")
  foreach(entry IN LISTS libraries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 what)
    list(GET fields 2 soname)
    list(GET fields 3 file)
    set(out ${dir}/lazy_${name}.cpp)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                       COMMAND ${Python3_EXECUTABLE} ${script} ${CMAKE_READELF} ${file} ${name} ${what} ${soname} ${out}
                       DEPENDS ${script} ${file}
                       COMMENT "Writing the stand-ins of ${soname}" VERBATIM)
    list(APPEND sources ${out})
    list(APPEND checked "${soname}|${file}")
  endforeach()
  # The end-to-end tests check that a start maps none of them, and make broken copies of each.
  get_property(sonames GLOBAL PROPERTY OSTREL_LAZY_SONAMES)
  list(JOIN sonames " " sonames)
  ostrel_test_path(OSTREL_LAZY_SONAMES "${sonames}")
  list(TRANSFORM checked REPLACE "\\|" "=" OUTPUT_VARIABLE files)
  list(JOIN files " " files)
  ostrel_test_path(OSTREL_LAZY_FILES "${files}")
  add_library(${target}_lazy OBJECT ${sources})
  get_filename_component(binder_dir ${binder} DIRECTORY)
  target_include_directories(${target}_lazy PRIVATE ${binder_dir})
  target_link_libraries(${target}_lazy PRIVATE ostrel_base)
  target_link_libraries(${target} PRIVATE ${target}_lazy)
  # The libraries stay on the link line, for the program's static libraries name them (their test
  # programs link them); every name they give the program is a stand-in's, so the linker drops them.
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  set_property(TARGET ${target} APPEND PROPERTY OSTREL_NOT_AT_START ${checked})
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DREADELF=${CMAKE_READELF}
                             "-DLIBRARIES=$<TARGET_PROPERTY:${target},OSTREL_NOT_AT_START>"
                             -P ${PROJECT_SOURCE_DIR}/cmake/check_lazy_links.cmake
                     VERBATIM)
endfunction()

# ostrel_compile_into(<executable> <name> <source>): the functions the executable takes from
# lib<name>.so are compiled into it from <source> (after ostrel_link_on_first_use, whose link check
# then holds for that library too). For a library that reads no outside bytes and has no archive.
function(ostrel_compile_into target name source)
  _ostrel_shared_library(${name} file soname)
  target_sources(${target}_lazy PRIVATE ${source})
  set_property(TARGET ${target} APPEND PROPERTY OSTREL_NOT_AT_START "${soname}|${file}")
endfunction()
