#pragma once
// How Photoshop shows alpha and spot channels (image resources 1077 and the older 1007) mapped onto
// the document's alpha channels, and Photoshop's colour records as colours.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/alpha_channel.hpp"

namespace ostrel::io::channel_map {

// A colour record (space id and four 16-bit values) as an RGB colour; nothing for a space not known.
std::optional<color::Color> decode_known_color(std::uint16_t space, std::uint16_t c1, std::uint16_t c2,
                                               std::uint16_t c3, std::uint16_t c4);

// Applies the entries of a 1077 (`new_form`) or 1007 resource, after `skip` of them, to the
// channels in order.
void apply_display_info(std::span<const std::uint8_t> data, bool new_form, std::size_t skip,
                        std::span<doc::AlphaChannel> channels);

// The data of resource 1077 for the channels, after the entry of the merged image's transparency
// when `leading_transparency`.
std::vector<std::uint8_t> display_info(std::span<const doc::AlphaChannel> channels, bool leading_transparency);

}  // namespace ostrel::io::channel_map
