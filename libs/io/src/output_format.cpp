#include "ostrel/io/output_format.hpp"

#include <fmt/format.h>

#include <array>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/codecs/format.hpp"

namespace ostrel::io {
namespace {

// A format as the check tells them apart: two extensions of one format share its name. One that is
// only read carries the sentence its writer refuses it with, so that the early refusal reads as the
// late one did; without one the writer knows no such format.
struct Known {
  std::string_view name;
  bool writable;
  std::string_view refusal = {};
};

struct Named {
  std::string_view extension;
  Known known;
};

constexpr std::string_view KRITA =
    "Krita files are import-only; save as .ora to open the layers in Krita, or .ostrel to keep everything";
constexpr std::string_view PDN = "PDN is import-only; save as .ostrel to preserve all layers and blend modes";
constexpr std::string_view AFFINITY = "Affinity export is not implemented; save a new PSD, PNG or .ostrel copy";

// The documents and pictures outside the flat formats' table, as the export dispatches them.
constexpr std::array<Named, 20> DOCUMENTS{{
    {"ostrel", {"native bundle", true}},
    {"qelpak", {"native bundle", true}},
    {"psd", {"PSD", true}},
    {"psb", {"PSB", true}},
    {"ora", {"OpenRaster", true}},
    {"pdf", {"PDF", true}},
    {"kra", {"Krita", false, KRITA}},
    {"krz", {"Krita", false, KRITA}},
    {"pdn", {"Paint.NET", false, PDN}},
    {"af", {"Affinity", false, AFFINITY}},
    {"afphoto", {"Affinity", false, AFFINITY}},
    {"afdesign", {"Affinity", false, AFFINITY}},
    {"afpub", {"Affinity", false, AFFINITY}},
    {"svg", {"SVG", false}},
    {"svgz", {"SVG", false}},
    {"dng", {"camera raw", false}},
    {"cr2", {"camera raw", false}},
    {"nef", {"camera raw", false}},
    {"arw", {"camera raw", false}},
    {"pef", {"camera raw", false}},
}};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What the writers go by: the text after the last ".", "/" or "\", lower-cased.
std::string piece_of(std::string_view text) {
  const std::size_t cut = text.find_last_of("./\\");
  return lower_ascii(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::optional<Known> known(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (const Named& named : DOCUMENTS)
    if (named.extension == piece) return named.known;
  if (const auto flat = codecs::format::from_extension(piece))
    return Known{codecs::name(*flat), codecs::format::caps(*flat).encodable};
  return std::nullopt;
}

// The extension of the target's last component; none for "name", "name." and ".hidden".
std::optional<std::string> extension_of(std::string_view target) {
  const std::size_t slash = target.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return lower_ascii(name.substr(dot + 1));
}

// The writer's own refusal of `name` (the target, or the format text when one is given), with the
// formats that can be written.
std::string refusal(std::string_view name, std::string_view piece) {
  const std::string list = "; the formats that can be written are " + writable_formats();
  if (const auto k = known(piece); k && !k->refusal.empty()) return "unsupported: " + std::string(k->refusal) + list;
  if (const auto flat = codecs::format::from_extension(piece))
    return fmt::format("{} cannot be written in this build{}", codecs::name(*flat), list);
  return fmt::format("unknown file format: {}{}", base::echoed_path(name), list);
}

}  // namespace

std::string writable_formats() {
  std::string out;
  const auto add = [&out](std::string_view text) {
    if (!out.empty()) out += ", ";
    out += text;
  };
  for (const Named& named : DOCUMENTS)
    if (named.known.writable) add(named.extension);
  for (std::size_t f = 0; f < codecs::FORMAT_COUNT; ++f) {
    const auto format = static_cast<codecs::Format>(f);
    if (!codecs::format::caps(format).encodable) continue;
    const auto all = codecs::format::extensions(format);
    if (all.empty()) continue;
    std::string entry(all.front());
    if (all.size() > 1) {
      entry += " (";
      for (std::size_t k = 1; k < all.size(); ++k) entry += fmt::format("{}{}", k > 1 ? ", " : "", all[k]);
      entry += ')';
    }
    add(entry);
  }
  return out;
}

std::optional<std::string> output_refusal(std::string_view target, std::optional<std::string_view> format) {
  const bool folder = target.ends_with('/') || target.ends_with('\\');
  if (!format) {
    if (folder || target.empty()) return std::nullopt;
    const auto extension = extension_of(target);
    if (!extension) return fmt::format("cannot tell the format of `{}`; pass a format", base::echoed_path(target));
    const auto k = known(*extension);
    if (k && k->writable) return std::nullopt;
    return refusal(target, *extension);
  }
  std::string_view text = *format;
  while (text.starts_with('.')) text.remove_prefix(1);
  const std::string piece = piece_of(text);
  const auto wanted = known(piece);
  // The writers are handed the format text so reduced, and name it so.
  if (!wanted || !wanted->writable) return refusal(lower_ascii(text), piece);
  if (folder || target.empty()) return std::nullopt;
  // "out.dat" written as PNG is what the user asked; "photo.png" holding a JPEG is a slip that every
  // program opening it by its name would trip over.
  const auto extension = extension_of(target);
  if (!extension) return std::nullopt;
  const auto named = known(*extension);
  if (!named || named->name == wanted->name) return std::nullopt;
  return fmt::format("the format `{}` ({}) contradicts the name `{}`, whose extension is {}'s; leave the format out "
                     "or name the file for it",
                     base::echoed(*format), wanted->name, base::echoed_path(target), named->name);
}

}  // namespace ostrel::io
