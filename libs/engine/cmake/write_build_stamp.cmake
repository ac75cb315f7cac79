# Writes the build stamp source: the package version, the commit of the source tree and the build date.
# Run as a script at build time: cmake -DOUTPUT=<file> -DSOURCE_DIR=<dir> -DVERSION=<x.y.z> -P <this>
# A tree without git, or outside a checkout, has no known commit; the date honours SOURCE_DATE_EPOCH.

set(commit "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify --quiet HEAD
    RESULT_VARIABLE git_result
    OUTPUT_VARIABLE git_output
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_result EQUAL 0 AND git_output MATCHES "^[0-9a-f]+$")
    set(commit "${git_output}")
  endif()
endif()

string(TIMESTAMP date "%Y-%m-%d" UTC)

set(content "// Generated at build time by write_build_stamp.cmake; do not edit.
#include \"build_stamp.hpp\"

namespace ostrel::engine::build_stamp {
std::string_view version() { return \"${VERSION}\"; }
std::string_view commit() { return \"${commit}\"; }
std::string_view date() { return \"${date}\"; }
}  // namespace ostrel::engine::build_stamp
")

# Rewriting an unchanged stamp would recompile it and relink everything above it on every build.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_content)
  if(old_content STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
