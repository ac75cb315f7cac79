#pragma once
// Keys given twice in a tool's arguments. The request line is parsed into a value in which a
// repeated key keeps only its last value, so whether one was repeated is read from the text.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mcp {

// The first key, in the order of the text, that a tools/call request line gives twice within its
// "arguments" object, or within one object of that object's "steps" list (the records a batch
// reads); nothing when there is none or the line is not JSON.
std::optional<std::string> repeated_argument_key(std::string_view request_line);

}  // namespace ostrel::mcp
