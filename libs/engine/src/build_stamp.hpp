#pragma once
// The stamp written at build time (see cmake/write_build_stamp.cmake). An empty text is unknown.

#include <string_view>

namespace ostrel::engine::build_stamp {

std::string_view version();
// The full hash of the commit the tree was built from.
std::string_view commit();
// YYYY-MM-DD, UTC.
std::string_view date();

}  // namespace ostrel::engine::build_stamp
