// References (what a step acts on), the blend-mode and channel tables, and file paths.
#include <array>

#include "atn/atn.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Builds the references that say what a step acts on, reads them back, and holds the blend-mode
// and channel tables with their lookups. Single-item references are wrapped by one, while
// quick_mask_ref needs two items in a set order. Table codes carry no padding, so they match
// trimmed text on reading and are padded by code on writing. File paths are packed into and out of
// a tagged byte block by path_value and path_text, which must agree on its layout.
constexpr std::array<BlendRow, 28> BLEND_MODES = {{
    {"Nrml", "Normal"},
    {"Dslv", "Dissolve"},
    {"Drkn", "Darken"},
    {"Mltp", "Multiply"},
    {"CBrn", "Color Burn"},
    {"linearBurn", "Linear Burn"},
    {"darkerColor", "Darker Color"},
    {"Lghn", "Lighten"},
    {"Scrn", "Screen"},
    {"CDdg", "Color Dodge"},
    {"linearDodge", "Linear Dodge (Add)"},
    {"lighterColor", "Lighter Color"},
    {"Ovrl", "Overlay"},
    {"SftL", "Soft Light"},
    {"HrdL", "Hard Light"},
    {"vividLight", "Vivid Light"},
    {"linearLight", "Linear Light"},
    {"pinLight", "Pin Light"},
    {"hardMix", "Hard Mix"},
    {"Dfrn", "Difference"},
    {"Xclu", "Exclusion"},
    {"blendSubtraction", "Subtract"},
    {"blendDivide", "Divide"},
    {"H", "Hue"},
    {"Strt", "Saturation"},
    {"Clr", "Color"},
    {"Lmns", "Luminosity"},
    {"PsTh", "Pass Through"},
}};

constexpr std::array<ChannelRow, 11> CHANNEL_CODES = {{
    {"red", "Rd"},
    {"green", "Grn"},
    {"blue", "Bl"},
    {"gray", "Gry"},
    {"cyan", "Cyn"},
    {"magenta", "Mgnt"},
    {"yellow", "Yllw"},
    {"black", "Blck"},
    {"lightness", "Lmnc"},
    {"a", "A"},
    {"b", "B"},
}};

// Wraps a single item, since a reference value holds a list of items even when there is one
// target.
d::Value one(d::ReferenceItem it) {
  d::val::Reference r;
  r.items.push_back(std::move(it));
  return r;
}

d::ref::Enumerated enumerated(std::string_view cls, std::string_view type, std::string_view value) {
  return d::ref::Enumerated{class_of(cls), code(type), code(value)};
}

}  // namespace

std::span<const BlendRow> blend_modes() { return BLEND_MODES; }
std::span<const ChannelRow> channel_codes() { return CHANNEL_CODES; }

d::Value target_ref(std::string_view cls) { return one(enumerated(cls, "Ordn", "Trgt")); }

d::Value name_ref(std::string_view cls, std::string_view name) {
  return one(d::ref::Name{class_of(cls), d::UnicodeString::new_nul(name)});
}

d::Value class_ref(std::string_view cls) { return one(d::ref::ClassRef{class_of(cls)}); }

// Without a text "layer" parameter the reference falls back to the targeted layer.
d::Value layer_ref(const Value& params) {
  if (auto layer = jstr(params, "layer")) return name_ref("Lyr ", *layer);
  return target_ref("Lyr ");
}

d::Value channel_ref(const std::optional<std::string>& channel) {
  if (channel) {
    // A name that is not in the table is no error: the loop ends and the targeted channel is used,
    // just as when no channel is given.
    for (const ChannelRow& row : CHANNEL_CODES) {
      if (row.name == *channel) return one(enumerated("Chnl", "Chnl", row.code));
    }
  }
  return target_ref("Chnl");
}

d::Value quick_mask_ref() {
  d::val::Reference r;
  // The property must come first, because set_from recognises Quick Mask by the class and key of
  // the first item alone. The second item names the targeted document.
  r.items.push_back(d::ref::Property{class_of("Prpr"), code("QucM")});
  r.items.push_back(enumerated("Dcmn", "Ordn", "Trgt"));
  return r;
}

d::Value layer_ordinal_ref(std::string_view value) {
  // The value goes in as given, without the padding to four characters that code would add.
  return one(d::ref::Enumerated{class_of("Lyr "), code("Ordn"), d::Id::make(value)});
}

// Turns the first item of a reference into the "layer" parameter. An empty object is a success and
// means the targeted layer, whereas nullopt means that the reference cannot be expressed, so
// callers must keep the two apart.
std::optional<Value> layer_target(const std::vector<d::ReferenceItem>& ref) {
  if (ref.empty()) return std::nullopt;
  const Target t = target(&ref.front());
  if (t.kind == Target::Kind::Name) return Value{{"layer", t.text}};
  if (t.kind == Target::Kind::Enumerated && t.text == "Trgt") return Value::object();
  if (t.kind == Target::Kind::Property && t.text == "Bckg") return Value{{"layer", "Background"}};
  return std::nullopt;
}

// An absent or empty reference gives a null first item, for which ref_class has no value, and the
// answer is false.
bool targets_layer(const Descriptor& d) {
  const auto* ref = ref_at(d, "null");
  return first(ref) && ref_class(first(ref)) == "Lyr";
}

// The match is exact, so the code must arrive trimmed: "H" is found, "H   " is not.
std::optional<std::string> blend_label(std::string_view ps) {
  for (const BlendRow& row : BLEND_MODES) {
    if (row.ps == ps) return std::string(row.label);
  }
  return std::nullopt;
}

std::optional<std::string> blend_ps(std::string_view engine_text) {
  const auto mode = engine::params::blend_from_str(engine_text);
  if (!mode) return std::nullopt;
  for (const BlendRow& row : BLEND_MODES) {
    // Parsed modes are compared instead of text, so every spelling that blend_from_str resolves to
    // the same mode finds the same row.
    if (engine::params::blend_from_str(row.label) == mode) return std::string(row.ps);
  }
  return std::nullopt;
}

d::Value path_value(std::string_view path) {
  std::vector<std::uint16_t> units = psd::utf8_to_utf16(path);
  // The closing zero is counted as a unit, so the path "ab" gives three units.
  units.push_back(0);
  const auto n = static_cast<std::uint32_t>(units.size());
  psd::Bytes b = {'t', 'x', 't', 'u'};
  const auto le32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // This length covers the whole block: the tag, both 32-bit fields and two bytes per unit. For
  // "ab" it is 12 + 2 * 3 = 18, which is also the final size of the bytes.
  le32(12 + 2 * n);
  le32(n);
  for (std::uint16_t u : units) {
    // Units are stored low byte first, as path_text expects.
    b.push_back(static_cast<std::uint8_t>(u));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return d::val::FilePath{std::move(b)};
}

std::optional<std::string> path_text(const d::Value* v) {
  const auto* p = v ? v->as<d::val::FilePath>() : nullptr;
  if (!p) return std::nullopt;
  const psd::Bytes& b = p->b;
  // The size test must stand first, since the tag and the count are read by index right after it.
  if (b.size() < 12 || !(b[0] == 't' && b[1] == 'x' && b[2] == 't' && b[3] == 'u')) return std::nullopt;
  // The count is held in 64 bits, so 12 + 2 * n in the next check cannot wrap even for the largest
  // 32-bit count. The bound rests on this count, not on the length in bytes 4 to 7.
  const std::uint64_t n = std::uint64_t{b[8]} | std::uint64_t{b[9]} << 8 | std::uint64_t{b[10]} << 16 |
                          std::uint64_t{b[11]} << 24;
  if (b.size() < 12 + 2 * n) return std::nullopt;
  std::vector<std::uint16_t> units(n);
  for (std::uint64_t i = 0; i < n; ++i) units[i] = static_cast<std::uint16_t>(b[12 + 2 * i] | b[13 + 2 * i] << 8);
  std::string text = psd::utf16_to_utf8(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // A path of nothing but zeros counts as no path, so what path_value writes for empty text reads
  // back as nullopt.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace ostrel::cmds::atn_cmds
