#pragma once
// 3D colour lookup tables of Color Lookup adjustments: the .cube, .look and .3dl readers, the .cube
// writer, the identity table and eight built-in looks. A 1D .cube table is resampled to 3D on
// reading, so a table is always 3D. Pure functions on plain values.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cms::lutfile {

// One message; its display is the message itself.
struct LutError {
  std::string message;
  friend bool operator==(const LutError&, const LutError&) = default;
};

struct LutFile {
  std::string title;
  std::size_t size = 0;                    // grid points per axis
  std::array<float, 3> domain_min{0, 0, 0};  // the input range the grid covers
  std::array<float, 3> domain_max{1, 1, 1};
  std::vector<float> values;  // 3 · size³, red index fastest, then green, then blue

  // The table unchanged when its size (2..129), value count and values are valid.
  static std::expected<LutFile, LutError> check(LutFile table);
  // The identity table of a grid size, titled "Identity"; validates nothing.
  static LutFile identity(std::size_t size);
  friend bool operator==(const LutFile&, const LutFile&) = default;
};

// Chooses the reader by the name's extension (.3dl, .look) or a leading "<", else .cube.
std::expected<LutFile, LutError> parse(std::string_view name, std::span<const std::uint8_t> bytes);
std::expected<LutFile, LutError> parse_cube(std::string_view text);
std::expected<LutFile, LutError> parse_look(std::string_view text);
std::expected<LutFile, LutError> parse_3dl(std::string_view text);
// The .cube text; DOMAIN_MIN and DOMAIN_MAX lines when the domain is not 0..1.
std::string write_cube(const LutFile& table);
// "warm", "cool", "tealOrange", "bleachBypass", "fadedFilm", "dayForNight", "monoContrast",
// "crossProcess", matched exactly.
std::optional<LutFile> builtin(std::string_view id);

}  // namespace ostrel::cms::lutfile
