#pragma once
// The long version from its parts, apart from the stamp so every form can be checked.

#include <string>
#include <string_view>

namespace ostrel::engine::build_info {

// An empty commit or date is unknown; the commit is shortened to its first nine characters.
std::string format_long_version(std::string_view version, std::string_view commit, std::string_view date);

}  // namespace ostrel::engine::build_info
