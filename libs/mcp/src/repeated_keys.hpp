#pragma once
// Keys given twice in a tool's arguments. The request line is parsed into a value in which a
// repeated key keeps only its last value, so whether one was repeated is read from the text.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mcp {

// The first key, in the order of the text, that a tools/call request line gives twice within one
// object of its "arguments", at any depth (the records the tools read, and the parameters they pass
// on to commands and methods); nothing when there is none or the line is not JSON.
std::optional<std::string> repeated_argument_key(std::string_view request_line);

}  // namespace ostrel::mcp
