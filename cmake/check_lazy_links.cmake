# Run after the program is linked: none of the libraries it opens on first use or carries compiled in
# may be among the ones the dynamic linker loads at its start.
# cmake -DPROGRAM=<file> -DREADELF=<readelf> -DLIBRARIES=<soname|file;...> -P check_lazy_links.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed")
endif()

# The names of a file's dynamic symbol table, without their versions; DEFINED: its own, else the
# ones it takes from others.
function(dynamic_names file defined out)
  execute_process(COMMAND ${READELF} -W --dyn-syms ${file} OUTPUT_VARIABLE table)
  string(REPLACE "\n" ";" rows "${table}")
  set(names "")
  foreach(row IN LISTS rows)
    # Num: Value Size Type Bind Vis Ndx Name
    if(row MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +[A-Z_]+ +[A-Z_]+ +([A-Z]+|[0-9]+) ([^ @]+)")
      set(name ${CMAKE_MATCH_2})
      if(CMAKE_MATCH_1 STREQUAL "UND")
        if(NOT defined)
          list(APPEND names ${name})
        endif()
      elseif(defined)
        list(APPEND names ${name})
      endif()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(report "")
foreach(entry IN LISTS LIBRARIES)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 soname)
  list(GET fields 1 file)
  string(FIND "${dynamic}" "Shared library: [${soname}]" at)
  if(at EQUAL -1)
    continue()
  endif()
  if(NOT DEFINED taken)
    dynamic_names(${PROGRAM} FALSE taken)
  endif()
  dynamic_names(${file} TRUE exported)
  set(names "")
  foreach(name IN LISTS taken)
    if(name IN_LIST exported)
      list(APPEND names ${name})
    endif()
  endforeach()
  list(JOIN names " " names)
  string(APPEND report "\n  ${soname}: ${names}")
endforeach()
if(report)
  message(FATAL_ERROR "${PROGRAM} links at start libraries it is to open on first use or carry: it takes "
                      "names from them that have no stand-in or definition of its own (data, such as a "
                      "variable or a class's type information, cannot have a stand-in; cmake/lazy_stubs.py, "
                      "cmake/lazy_libraries.cmake):${report}")
endif()
