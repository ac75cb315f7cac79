// Convert Mode (a bit depth or a colour mode in one event, one engine command per target) and the
// Filter Gallery, of whose effects only Spatter is mapped.
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Translates mode conversions and the Spatter gallery effect between action events and engine
// steps. Convert Mode is first tested for a bit depth, then for a target given as an object, an
// enumeration or a class, and each target leads to its own command id. Bitmap is handled apart
// from the MODES table, since it carries a method and possibly a resolution. Lookups go through
// by_code when reading and by_name when writing, and a failed lookup leaves the event or command
// untranslated.
constexpr std::array<NamePair, 5> MODES = {
    {{"RGBM", "rgb"}, {"Grys", "grayscale"}, {"CMYM", "cmyk"}, {"LbCM", "lab"}, {"Mltc", "multichannel"}}};
constexpr std::array<NamePair, 3> BITMAP_METHODS = {{{"Thrh", "threshold"}, {"PtnD", "pattern"}, {"DfnD", "diffusion"}}};

constexpr std::array<FieldSpec, 2> SPATTER = {
    {{FieldKind::Integer, "SprR", "sprayRadius"}, {FieldKind::Integer, "Smth", "smoothness"}}};

// Only the table side is trimmed here, so the caller must pass a code already stripped of trailing
// space, as get_enum and trimmed return it.
const NamePair* by_code(std::span<const NamePair> table, std::string_view code) {
  for (const NamePair& row : table) {
    if (rtrim(row.ps) == code) return &row;
  }
  return nullptr;
}

const NamePair* by_name(std::span<const NamePair> table, std::string_view name) {
  for (const NamePair& row : table) {
    if (row.engine == name) return &row;
  }
  return nullptr;
}

}  // namespace

FromResult convert_mode_from(const Descriptor& desc) {
  if (auto depth = get_num(desc, "Dpth")) {
    // A depth settles the event by itself: the target under "T   " is not looked at, even when the
    // depth is unknown. Fractions are cut off, so 16.7 counts as 16.
    const double bits = std::trunc(*depth);
    if (bits == 8) return step("image.mode.bits8", Value::object());
    if (bits == 16) return step("image.mode.bits16", Value::object());
    if (bits == 32) return step("image.mode.bits32", Value::object());
    return unmapped();
  }
  const d::Value* t = item(desc, "T   ");
  if (!t) return unmapped();
  // Stays null for the enumerated and class forms, which carry no further settings; the code below
  // tests it before reading any.
  const Descriptor* target_desc = t->as<d::val::Object>() ? &t->as<d::val::Object>()->d : nullptr;
  std::string mode;
  if (target_desc) {
    mode = trimmed(target_desc->class_id);
  } else if (const auto* e = t->as<d::val::Enumerated>()) {
    mode = trimmed(e->value);
  } else if (const auto* c = t->as<d::val::Type>()) {
    mode = trimmed(c->c.id);
  } else {
    return unmapped();
  }
  if (mode == "BtmM") {
    // A bare bitmap target has no settings to read, so the step goes out without a method.
    if (!target_desc) return step("image.mode.bitmap", Value::object());
    std::string method = "diffusion";
    // An absent method means diffusion, but one that is present and unknown makes the event
    // unmapped.
    if (auto m = get_enum(*target_desc, "Mthd")) {
      const NamePair* row = by_code(BITMAP_METHODS, *m);
      if (!row) return unmapped();
      method = row->engine;
    }
    // The resolution becomes a resize step of its own, placed before the conversion so that the
    // resampling works on the image before it turns into a bitmap.
    if (auto resolution = get_num(*target_desc, "Rslt")) {
      return steps({{"image.imageSize", Value{{"resolution", *resolution}, {"resample", "bicubic"}, {"keepPrintSize", true}}},
                    {"image.mode.bitmap", Value{{"method", method}}}});
    }
    return step("image.mode.bitmap", Value{{"method", method}});
  }
  if (target_desc) {
    // The steps built below have no place for this value, so anything but 1, within a small
    // tolerance, is refused.
    if (auto ratio = get_num(*target_desc, "Rt  "); ratio && std::fabs(*ratio - 1) > 1e-9) return unmapped();
  }
  const NamePair* row = by_code(MODES, mode);
  if (!row) return unmapped();
  return step("image.mode." + std::string(row->engine), Value::object());
}

std::optional<Descriptor> convert_mode_to(std::string_view id, const Value& params) {
  if (id == "image.mode.bits8") return event_descriptor().with("Dpth", integer(8));
  if (id == "image.mode.bits16") return event_descriptor().with("Dpth", integer(16));
  if (id == "image.mode.bits32") return event_descriptor().with("Dpth", integer(32));
  if (id == "image.mode.bitmap") {
    std::string method = "diffusion";
    if (auto m = jstr(params, "method")) method = *m;
    const NamePair* row = by_name(BITMAP_METHODS, method);
    if (!row) return std::nullopt;
    return event_descriptor().with("T   ", obj(object("BtmM").with("Mthd", enm("Mthd", row->ps))));
  }
  constexpr std::string_view PREFIX = "image.mode.";
  // Besides refusing foreign ids, this check keeps substr in range, as it throws when the id is
  // shorter than the prefix. "image.mode.lab" leaves "lab" for the lookup.
  if (!id.starts_with(PREFIX)) return std::nullopt;
  const NamePair* row = by_name(MODES, id.substr(PREFIX.size()));
  if (!row) return std::nullopt;
  return event_descriptor().with("T   ", enm("ClrS", row->ps));
}

FromResult gallery_from(const Descriptor& desc) {
  // An absent effect compares unequal to the text, so it is unmapped like any other effect.
  if (get_enum(desc, "GEfk") != "Spt") return unmapped();
  auto params = fields_from(desc, SPATTER);
  if (!params) return unmapped();
  return step("filter.gallery.spatter", std::move(*params));
}

std::optional<Descriptor> gallery_to(std::string_view id, const Value& params) {
  if (id != "filter.gallery.spatter") return std::nullopt;
  return fields_to(params, SPATTER, event_descriptor().with("GEfk", enm("GEft", "Spt")));
}

}  // namespace ostrel::cmds::atn_cmds
