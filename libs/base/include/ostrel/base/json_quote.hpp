#pragma once
// JSON string escaping on its own, for code that assembles large JSON texts piece by piece without
// building a value first.

#include <string>
#include <string_view>

namespace ostrel::base::json {

// Appends `s` as a JSON string, escaped as every writer here escapes it: quotes, backslashes and
// control characters only.
void append_quoted(std::string& out, std::string_view s);

}  // namespace ostrel::base::json
