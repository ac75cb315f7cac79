#pragma once
// Fill layers in Photoshop: one 'SoCo', 'GdFl' or 'PtFl' block holding a versioned descriptor.
// Shape layers keep their fill in the same descriptor form inside 'vscg'.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/doc/fill.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::io::blocks {

// None for data that is not a version-16 descriptor, a key outside the three, or a solid colour
// that cannot be read.
std::optional<doc::Fill> parse_fill(std::string_view key, psd::ByteView data);
std::optional<doc::Fill> fill_from_desc(std::string_view key, const psd::descriptor::Descriptor& d);
// The block key of the fill's kind and its descriptor.
std::pair<std::string, psd::descriptor::Descriptor> fill_to_desc(const doc::Fill& fill);
// The block data: version 16, the descriptor, zero bytes up to a multiple of four.
psd::Bytes fill_block_data(const psd::descriptor::Descriptor& d);

}  // namespace ostrel::io::blocks
