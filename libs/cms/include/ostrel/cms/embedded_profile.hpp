#pragma once
// The look every file reader takes at a colour profile it finds embedded, before the bytes are
// carried into the document or into a file written from it. A hostile or broken file can hold
// anything where a profile belongs (a few random bytes, a header claiming gigabytes, a table of
// four billion tags, a curve of two billion entries), and a good profile can sit in a picture of
// other colours (a CMYK profile in an RGB JPEG). Such bytes are dropped and said, never carried
// on: the document would be read as untagged while its file claims otherwise, and the next
// program to open what we wrote would meet the damage.

#include <cstdint>
#include <span>
#include <string_view>

#include "ostrel/cms/types.hpp"

namespace ostrel::cms {

// Whether the bytes are a whole profile that pixels can be read through: the 128-byte header with
// `acsp` at offset 36 and a declared size (bytes 0 to 3) equal to the bytes given; every entry of
// the tag table inside those bytes, and every count a tag of a known type declares (characters,
// records, entries, elements, grid nodes) within the tag; the tags the reader uses decoding
// (Profile::parse); a class that describes pictures (input, display, output or colour space, not
// a device link, an abstract or a named-colour profile); an XYZ connection space where the road is
// colorants and tone curves; and a road from the device values to the connection space for at
// least one rendering intent. Tags may share or overlap their data and need not be aligned: real
// profiles do both.
bool embedded_profile_sound(std::span<const std::uint8_t> bytes) noexcept;

// Whether a reader keeps the bytes for pixels of the colour space `space`: sound, and the
// profile's data colour space is that one (only the kind is compared: Rgb, Gray, Cmyk, Lab).
bool embedded_profile_fits(std::span<const std::uint8_t> bytes, ColorSpace::Kind space) noexcept;

// What a reader says when it drops embedded bytes that fail the check.
inline constexpr std::string_view DAMAGED_PROFILE_WARNING = "the colour profile is damaged; ignored";

}  // namespace ostrel::cms
