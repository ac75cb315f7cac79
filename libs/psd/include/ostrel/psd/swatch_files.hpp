#pragma once
// Swatch files as their records: Photoshop colour swatches (.aco) and Adobe swatch exchange files
// (.ase). The readers check every count against the bytes that remain before they reserve memory.
// Names keep at most 1,024 UTF-16 units, on reading and on writing.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/psd/io.hpp"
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

struct AcoFile {
  std::vector<AcoSwatch> swatches;
  bool names = false;  // the swatches came from a version 2 section
  friend bool operator==(const AcoFile&, const AcoFile&) = default;
};

// The swatches in file order; those of the version 2 section, with their names, when one follows.
std::expected<AcoFile, PsdError> parse(std::span<const std::uint8_t> bytes);
// One section: the count and the entries, with or without names.
std::expected<std::vector<AcoSwatch>, PsdError> read_section(Reader& r, bool names);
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

// The pieces of a block: a name (empty at the end of the block), a colour entry over its block, a
// stored float (an infinity or NaN reads as 0).
Result<std::string> read_name(Reader& r);
Result<AseSwatch> read_color(Reader& r);
float f32_be(std::uint32_t bits);
void put_name(Bytes& out, std::string_view name);
void put_color(Bytes& out, const AseSwatch& swatch);
Status put_block(Bytes& out, std::uint16_t type, ByteView data);

}  // namespace ase

}  // namespace ostrel::psd
