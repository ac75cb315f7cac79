#pragma once
// Swatch library groups to and from the records of .aco and .ase files: names, kinds, colour models
// and the warnings for what a file or a format cannot carry.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/engine/swatches.hpp"

namespace ostrel::cmds::swatch_cmds {

// The text without white space at either end.
std::string trimmed(std::string_view s);

struct Format {
  enum Kind : std::uint8_t { Aco, Ase };
  Kind kind = Aco;
  // Leading full stops dropped, ASCII case ignored: "aco", ".ACO", "..ase".
  static std::optional<Format> parse(std::string_view text);
  std::string_view name() const noexcept { return kind == Aco ? "aco" : "ase"; }
};

struct ReadSwatches {
  std::vector<engine::SwatchGroup> groups;
  std::vector<std::string> warnings;
};
std::expected<ReadSwatches, std::string> read_file(std::span<const std::uint8_t> bytes, Format format,
                                                   const std::string& default_group);

struct WrittenSwatches {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;
  std::size_t count = 0;
};
std::expected<WrittenSwatches, std::string> write_file(const std::vector<engine::SwatchGroup>& groups, Format format);

}  // namespace ostrel::cmds::swatch_cmds
