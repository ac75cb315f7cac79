#pragma once
// The first look every file reader takes at a colour profile it finds embedded, before the bytes
// are carried into the document or into a file written from it. A hostile or broken file can hold
// anything where a profile belongs (a few random bytes, a header claiming gigabytes): such bytes
// are dropped and said, never carried on to become another program's problem.

#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::cms {

// Whether the bytes can be an ICC profile: at least the 128 bytes of the header, the `acsp`
// signature at offset 36, and a declared size (bytes 0 to 3, big-endian) equal to the bytes given.
// The tags are not read: a profile that passes is parsed where it is used.
bool embedded_profile_sound(std::span<const std::uint8_t> bytes) noexcept;

// What a reader says when it drops embedded bytes that fail the check.
inline constexpr std::string_view DAMAGED_PROFILE_WARNING = "the colour profile is damaged; ignored";

}  // namespace ostrel::cms
