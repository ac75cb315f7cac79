// Save for Web (Legacy): the format options that both forms know, and the destination file.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Translates Save for Web exports between the options descriptor nested in the event and flat JSON
// parameters. Reading needs both the options and a file path, and copies over just the settings
// that are present. Writing needs the path and fills gaps with defaults, so the flags, the format
// and the matte are stated in each descriptor it returns. Both directions share the format and
// flag tables.
constexpr std::array<NamePair, 5> FORMATS = {
    {{"PN24", "png24"}, {"PN8", "png8"}, {"JPEG", "jpeg"}, {"GIFf", "gif"}, {"WBMP", "wbmp"}}};

// One on/off option, with its descriptor key and JSON name. The fallback serves export_to alone;
// export_from leaves an absent flag out.
struct Flag {
  std::string_view key;
  std::string_view json;
  bool fallback;
};
constexpr std::array<Flag, 5> FLAGS = {{{"Intr", "interlaced", false},
                                        {"Trns", "transparency", true},
                                        {"EICC", "embedIcc", false},
                                        {"Prgr", "progressive", false},
                                        {"Optm", "optimized", true}}};

}  // namespace

FromResult export_from(const Descriptor& desc) {
  const Descriptor* options = object_of(item(desc, "Usng"));
  if (!options) return unmapped();
  auto path = path_text(item(desc, "In  "));
  if (!path) return unmapped();
  Value params{{"path", *path}};
  // A missing format is passed over, but an unknown one makes the whole export unmapped.
  if (auto format = get_enum(*options, "Fmt ")) {
    const NamePair* row = nullptr;
    for (const NamePair& f : FORMATS) {
      if (rtrim(f.ps) == *format) row = &f;
    }
    if (!row) return unmapped();
    params["format"] = row->engine;
  }
  for (const Flag& f : FLAGS) {
    if (auto b = get_bool(*options, f.key)) params[f.json] = *b;
  }
  if (auto q = get_num(*options, "Qlty")) params["quality"] = *q;
  if (auto n = get_num(*options, "NCol")) params["colors"] = *n;
  // An optional equals false only when it holds false, so a missing "Mtt " goes on to the colour
  // branch.
  if (get_bool(*options, "Mtt ") == false) {
    params["matte"] = "none";
  } else {
    const auto r = get_num(*options, "MttR");
    const auto g = get_num(*options, "MttG");
    const auto b = get_num(*options, "MttB");
    // A colour needs all three parts; with one missing, no matte is reported.
    if (r && g && b) {
      // Clamping keeps each part to two hex digits: 127.6, 0 and 300 become 128, 0 and 255, giving
      // "#8000ff".
      const auto c = [](double x) { return static_cast<int>(std::clamp(std::round(x), 0.0, 255.0)); };
      params["matte"] = fmt::format("#{:02x}{:02x}{:02x}", c(*r), c(*g), c(*b));
    }
  }
  return step("file.export.saveForWebLegacy", std::move(params));
}

std::optional<Descriptor> export_to(std::string_view, const Value& params) {
  const auto path = jstr(params, "path");
  if (!path) return std::nullopt;
  Descriptor options = object("SaveForWeb").with("Op  ", enm("SWOp", "OpSa"));
  // Without a format the export is written as PNG-24, while a name that is not in the table fails
  // below.
  const std::string format = jstr(params, "format").value_or("png24");
  const NamePair* row = nullptr;
  for (const NamePair& f : FORMATS) {
    if (f.engine == format) row = &f;
  }
  if (!row) return std::nullopt;
  options = std::move(options).with("Fmt ", enm("IRFm", row->ps));
  for (const Flag& f : FLAGS) options = std::move(options).with(f.key, boolean(jbool(params, f.json).value_or(f.fallback)));
  // Quality and colour count are rounded to integers here, though export_from passes them on as
  // read.
  if (auto q = jnum(params, "quality")) options = std::move(options).with("Qlty", integer(*q));
  if (auto n = jnum(params, "colors")) options = std::move(options).with("NCol", integer(*n));
  if (jstr(params, "matte") == "none") {
    options = std::move(options).with("Mtt ", boolean(false));
  } else {
    // A missing matte is written as white, while text that color_desc cannot turn into a colour
    // fails the export.
    auto matte = color_desc(jstr(params, "matte").value_or("#ffffff"));
    if (!matte) return std::nullopt;
    options = std::move(options).with("Mtt ", boolean(true));
    // Copies the parts of the colour to the matte's own keys. The dereference depends on
    // color_desc supplying all three as numbers.
    for (const auto& [from, to] : {std::pair{"Rd  ", "MttR"}, {"Grn ", "MttG"}, {"Bl  ", "MttB"}})
      options = std::move(options).with(to, integer(*get_num(*matte, from)));
  }
  return event_descriptor().with("Usng", obj(std::move(options))).with("In  ", path_value(*path));
}

}  // namespace ostrel::cmds::atn_cmds
