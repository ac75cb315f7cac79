#pragma once
// Pattern file records to and from document patterns: the file's planes interleaved into a surface
// of the matching colour mode and depth, and back.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/doc/pattern.hpp"
#include "ostrel/psd/pattern_files.hpp"

namespace ostrel::cmds::pattern_map {

// None for a record that cannot be shown (a zero side, an indexed pattern without its table, too
// few planes).
std::optional<doc::Pattern> from_psd(const psd::patterns::PsdPattern& record);
psd::patterns::PsdPattern to_psd(const doc::Pattern& pattern);

// "not a readable .pat file: {}" on a parse failure; records that cannot be shown are skipped.
std::expected<std::vector<doc::Pattern>, std::string> read_pat(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> write_pat(std::span<const doc::Pattern> patterns);

}  // namespace ostrel::cmds::pattern_map
