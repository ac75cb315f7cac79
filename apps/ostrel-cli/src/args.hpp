#pragma once
// The words after a subcommand, decoded against that subcommand's flags.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cli {

struct Flag {
  std::string name;  // with its leading "--"
  // A flag that takes a value always has one (possibly empty); a switch has none.
  std::optional<std::string> value;
  bool operator==(const Flag&) const = default;
};

struct Args {
  std::vector<std::string> positionals;
  // Every occurrence, in command-line order; repeated flags are all kept.
  std::vector<Flag> flags;

  // The value of the flag's last occurrence; nothing when the flag is absent or its last
  // occurrence is a switch.
  std::optional<std::string> get(std::string_view flag) const;
  // Whether a switch was given: any occurrence counts.
  bool has(std::string_view flag) const;
  // The values of every occurrence of a flag that takes one, in command-line order.
  std::vector<std::string> all(std::string_view flag) const;

  bool operator==(const Args&) const = default;
};

}  // namespace ostrel::cli
