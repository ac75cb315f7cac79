#pragma once
// Swatch files as their records: Photoshop colour swatches (.aco) and Adobe swatch exchange files
// (.ase). The readers check every count against the bytes that remain before they reserve memory.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd {

namespace aco {

// A colour as its 16-bit words: RGB (3), HSB (3), CMYK ink amounts (4, 65535 full ink), Lab (L
// 0..10000, a and b signed hundredths), Grayscale (0..10000), or any other space with its number and
// four raw words.
struct Rgb {
  std::array<std::uint16_t, 3> w{};
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
struct Hsb {
  std::array<std::uint16_t, 3> w{};
  friend bool operator==(const Hsb&, const Hsb&) = default;
};
struct Cmyk {
  std::array<std::uint16_t, 4> w{};
  friend bool operator==(const Cmyk&, const Cmyk&) = default;
};
struct Lab {
  std::uint16_t l = 0;
  std::int16_t a = 0;
  std::int16_t b = 0;
  friend bool operator==(const Lab&, const Lab&) = default;
};
struct Gray {
  std::uint16_t w = 0;
  friend bool operator==(const Gray&, const Gray&) = default;
};
struct Other {
  std::uint16_t space = 0;
  std::array<std::uint16_t, 4> w{};
  friend bool operator==(const Other&, const Other&) = default;
};
using Color = std::variant<Rgb, Hsb, Cmyk, Lab, Gray, Other>;

struct AcoSwatch {
  std::string name;  // empty when the file has none
  Color color;
  friend bool operator==(const AcoSwatch&, const AcoSwatch&) = default;
};

// The swatches in file order; the names of a version 2 section when one is present.
std::expected<std::vector<AcoSwatch>, PsdError> parse(std::span<const std::uint8_t> bytes);
// A version 1 section followed by a version 2 section with the names.
std::expected<std::vector<std::uint8_t>, PsdError> write(const std::vector<AcoSwatch>& swatches);

}  // namespace aco

namespace ase {

inline constexpr std::size_t MAX_SWATCHES = 100'000;
inline constexpr std::size_t MAX_GROUPS = 10'000;

struct Rgb {
  std::array<float, 3> v{};
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
struct Cmyk {
  std::array<float, 4> v{};
  friend bool operator==(const Cmyk&, const Cmyk&) = default;
};
struct Lab {
  std::array<float, 3> v{};  // L as the file stores it
  friend bool operator==(const Lab&, const Lab&) = default;
};
struct Gray {
  float v = 0;
  friend bool operator==(const Gray&, const Gray&) = default;
};
// A model the reader does not know: its four-letter code and the rest of the entry.
struct Unknown {
  std::array<char, 4> model{};
  std::vector<std::uint8_t> data;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
using Color = std::variant<Rgb, Cmyk, Lab, Gray, Unknown>;

struct AseSwatch {
  std::string name;
  Color color;
  std::uint16_t type = 2;  // 0 global, 1 spot, 2 normal
  friend bool operator==(const AseSwatch&, const AseSwatch&) = default;
};

struct Group {
  std::string name;
  std::vector<AseSwatch> swatches;
  friend bool operator==(const Group&, const Group&) = default;
};

using Entry = std::variant<Group, AseSwatch>;

struct AseFile {
  std::vector<Entry> entries;
  friend bool operator==(const AseFile&, const AseFile&) = default;
};

std::expected<AseFile, PsdError> parse(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, PsdError> write(const AseFile& file);

}  // namespace ase

}  // namespace ostrel::psd
