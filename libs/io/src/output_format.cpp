#include "ostrel/io/output_format.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>

#include "ostrel/codecs/format.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {
namespace {

// The layered formats the export writes beside the native bundle and the flat formats.
constexpr std::array<std::string_view, 4> LAYERED = {"psd", "psb", "ora", "pdf"};
// Formats that are read, whose writers refuse them with advice of their own.
constexpr std::array<std::string_view, 7> READ_ONLY = {"kra", "krz", "pdn", "af", "afpub", "afphoto", "afdesign"};

std::string lowered(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view n : names)
    if (n == name) return true;
  return false;
}

struct Native {
  bool operator==(const Native&) const = default;
};
// What a name stands for: the native bundle, a flat format (whatever extension of it was used), or
// one of the other formats by its name.
using Kind = std::variant<Native, codecs::Format, std::string>;

std::optional<Kind> kind_of(const std::string& piece) {
  if (format::is_native_extension(piece)) return Native{};
  if (one_of(LAYERED, piece) || one_of(READ_ONLY, piece)) return piece;
  // from_extension reads the text after the last dot or separator: a piece that holds one is no
  // extension of any format.
  if (piece.find_first_of("./\\") == std::string::npos)
    if (const auto flat = codecs::format::from_extension(piece)) return *flat;
  return std::nullopt;
}

bool names_a_folder(std::string_view target) { return target.ends_with('/') || target.ends_with('\\'); }

}  // namespace

std::string writable_formats() {
  // Each flat format by the extension it is best known by, in the order of the format table.
  static constexpr std::array<std::string_view, codecs::FORMAT_COUNT> USUAL = {
      "png", "jpg", "tif", "webp", "gif", "bmp", "tga", "ico", "pnm", "pcx",
      "xpm", "dds", "qoi", "exr", "hdr", "avif", "heic", "fits", "dpx", "cin"};
  std::string out = "ostrel";
  for (const std::string_view name : LAYERED) out += fmt::format(", {}", name);
  for (std::size_t f = 0; f < codecs::FORMAT_COUNT; ++f)
    if (codecs::format::caps(static_cast<codecs::Format>(f)).encodable) out += fmt::format(", {}", USUAL[f]);
  return out;
}

std::optional<std::string> output_format_refusal(std::string_view target, std::optional<std::string_view> format) {
  if (names_a_folder(target)) return std::nullopt;
  const std::optional<std::string_view> extension = io::extension(target);
  const std::optional<Kind> by_extension = extension ? kind_of(lowered(*extension)) : std::nullopt;
  if (!format) {
    if (!extension || by_extension) return std::nullopt;
    return fmt::format("unknown file format: {}; writable formats: {}", target, writable_formats());
  }
  const std::string named = lowered(*format);
  const std::optional<Kind> by_format = kind_of(named);
  if (!by_format) return fmt::format("unknown file format: {}; writable formats: {}", named, writable_formats());
  if (by_extension && *by_extension != *by_format)
    return fmt::format("the format `{}` contradicts the extension of `{}`", named, target);
  return std::nullopt;
}

}  // namespace ostrel::io
