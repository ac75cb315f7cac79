#pragma once
// Photoshop pattern records to and from document patterns: pattern files for the pattern library,
// and the patterns of a PSD file's 'Patt', 'Pat2' and 'Pat3' global blocks on import and export.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/doc/psd_block.hpp"
#include "ostrel/codecs/finite.hpp"
#include "ostrel/psd/pattern_files.hpp"

namespace ostrel::io::pattern_map {

// None for a record that cannot be shown (a zero side, an indexed pattern without its table, too
// few planes). Float samples that are not numbers or infinite are replaced, and counted in `seen`.
std::optional<doc::Pattern> from_psd(const psd::patterns::PsdPattern& record, codecs::NonFinite* seen = nullptr);
psd::patterns::PsdPattern to_psd(const doc::Pattern& pattern);

// "not a readable .pat file: {}" on a parse failure; records that cannot be shown are skipped.
std::expected<std::vector<doc::Pattern>, std::string> read_pat(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> write_pat(std::span<const doc::Pattern> patterns);

// The patterns of every pattern block, in block order, read against one budget for the whole file;
// a block that does not read gives none, and with `unread` the warning that says why.
std::vector<doc::Pattern> from_global_blocks(std::span<const doc::PsdBlock> blocks,
                                             psd::patterns::PatternBudget budget = {},
                                             std::vector<std::string>* unread = nullptr,
                                             codecs::NonFinite* seen = nullptr);
// The global blocks to write: the kept ones as they are when they still hold the document's
// patterns, else with the first pattern block rebuilt (its key by the document's depth) and the
// others dropped.
std::vector<doc::PsdBlock> export_global_blocks(std::span<const doc::PsdBlock> kept,
                                                std::span<const doc::Pattern> patterns,
                                                color::SampleType sample);

}  // namespace ostrel::io::pattern_map
