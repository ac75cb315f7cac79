// The adjustment kinds that are one list of fields, the interpolation and colour-profile tables, and
// the Assign and Convert to Profile events.
#include <array>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

using K = FieldKind;

// Row order matters for export. lookup accepts both "preserveDetailsUpscale" and "deepUpscale" as
// "preserveDetails", but reverse stops at the first engine match, so "preserveDetails" is written
// as "preserveDetailsUpscale". Swapping the last two rows would leave import alone and change what
// export writes.
constexpr std::array<NamePair, 9> INTERPOLATIONS = {{
    {"Bcbc", "bicubic"},
    {"Blnr", "bilinear"},
    {"Nrst", "nearest"},
    {"bicubicSharper", "bicubicSharper"},
    {"bicubicSmoother", "bicubicSmoother"},
    {"bicubicAutomatic", "bicubicAutomatic"},
    {"automaticInterpolation", "automatic"},
    {"preserveDetailsUpscale", "preserveDetails"},
    {"deepUpscale", "preserveDetails"},
}};

// Names must match in full, case included, apart from trailing white space on import. A profile
// outside these rows leaves the event unmapped on import and gives no descriptor on export.
constexpr std::array<NamePair, 4> PROFILES = {{
    {"sRGB IEC61966-2.1", "srgb"},
    {"Display P3", "display-p3"},
    {"Adobe RGB (1998)", "adobe-rgb-compat"},
    {"ProPhoto RGB", "prophoto-compat"},
}};

// The trailing blanks belong to the codes: lookup ignores them, but reverse returns them, so
// "perceptual" is written as the four characters "Img ".
constexpr std::array<NamePair, 4> INTENTS = {{
    {"Img ", "perceptual"},
    {"Clrm", "relative"},
    {"Grp ", "saturation"},
    {"AbsC", "absolute"},
}};

// Each table from here to BLACK_WHITE serves both directions: fields_from reads the middle string
// as the descriptor key and fields_to takes the last as the JSON member. Row order is also the
// order in which items are written.
constexpr std::array<FieldSpec, 3> BRIGHTNESS = {
    {{K::Integer, "Brgh", "brightness"}, {K::Integer, "Cntr", "contrast"}, {K::Bool, "useLegacy", "legacy"}}};
constexpr std::array<FieldSpec, 1> THRESHOLD = {{{K::Integer, "Lvl ", "level"}}};
constexpr std::array<FieldSpec, 1> POSTERIZE = {{{K::Integer, "Lvls", "levels"}}};
constexpr std::array<FieldSpec, 2> VIBRANCE = {{{K::Integer, "vibrance", "vibrance"}, {K::Integer, "Strt", "saturation"}}};
// "Exps" is used twice for this adjustment, here as the key of one field and in exposure_to as the
// class of the whole descriptor; the two are independent.
constexpr std::array<FieldSpec, 3> EXPOSURE = {
    {{K::Double, "Exps", "exposure"}, {K::Double, "Ofst", "offset"}, {K::Double, "gammaCorrection", "gamma"}}};
constexpr std::array<FieldSpec, 3> PHOTO_FILTER = {
    {{K::Color, "Clr ", "color"}, {K::Integer, "Dnst", "density"}, {K::Bool, "PrsL", "preserveLuminosity"}}};
// The last two rows are a switch and a colour rather than numbers. A tint colour that fields_from
// cannot read costs the whole adjustment, not just that member.
constexpr std::array<FieldSpec, 8> BLACK_WHITE = {{{K::Integer, "Rd  ", "reds"},
                                                   {K::Integer, "Yllw", "yellows"},
                                                   {K::Integer, "Grn ", "greens"},
                                                   {K::Integer, "Cyn ", "cyans"},
                                                   {K::Integer, "Bl  ", "blues"},
                                                   {K::Integer, "Mgnt", "magentas"},
                                                   {K::Bool, "useTint", "tint"},
                                                   {K::Color, "tintColor", "tintColor"}}};

// Linear search with trailing white space dropped on both sides, so "Img" and "Img " both find
// "perceptual". Nothing is returned for an unlisted name, and each caller decides whether that
// ends the conversion.
std::optional<std::string> lookup(std::span<const NamePair> table, std::string_view ps) {
  const std::string want = rtrim(ps);
  for (const NamePair& row : table) {
    if (rtrim(row.ps) == want) return std::string(row.engine);
  }
  return std::nullopt;
}

// The engine name must match exactly, and the first matching row wins. The Photoshop name comes
// back untrimmed because callers put it straight into a descriptor, where a code needs its blanks.
std::optional<std::string> reverse(std::span<const NamePair> table, std::string_view engine) {
  for (const NamePair& row : table) {
    if (row.engine == engine) return std::string(row.ps);
  }
  return std::nullopt;
}

}  // namespace

// The span views a constant with static storage, so callers may keep it.
std::span<const NamePair> interpolations() { return INTERPOLATIONS; }
std::optional<std::string> interpolation_of(std::string_view ps) { return lookup(INTERPOLATIONS, ps); }
// Not a strict inverse of interpolation_of: "deepUpscale" reads as "preserveDetails", which comes
// back as "preserveDetailsUpscale".
std::optional<std::string> lookup_back(std::string_view engine) { return reverse(INTERPOLATIONS, engine); }

// Turns point objects into an array of [horizontal, vertical] pairs in list order: points (0, 10)
// and (255, 240) give [[0, 10], [255, 240]]. One element that is not an object, or that lacks
// either number, rejects the whole curve rather than dropping a point and changing its shape. An
// empty list gives an empty array, not a failure.
std::optional<Value> curve_points(const std::vector<d::Value>& list) {
  Value out = Value::array();
  for (const d::Value& v : list) {
    const auto* o = v.as<d::val::Object>();
    if (!o) return std::nullopt;
    const auto x = get_num(o->d, "Hrzn");
    const auto y = get_num(o->d, "Vrtc");
    if (!x || !y) return std::nullopt;
    out.push_back(Value::array({*x, *y}));
  }
  return out;
}

// This pair and those below name the same table in both directions, so a field added there is read
// and written alike. The class given to object starts the descriptor to which fields_to appends.
std::optional<Value> brightness_contrast_from(const Descriptor& d) { return fields_from(d, BRIGHTNESS); }
std::optional<Descriptor> brightness_contrast_to(const Value& p) { return fields_to(p, BRIGHTNESS, object("BrgC")); }
std::optional<Value> threshold_from(const Descriptor& d) { return fields_from(d, THRESHOLD); }
std::optional<Descriptor> threshold_to(const Value& p) { return fields_to(p, THRESHOLD, object("Thrs")); }
std::optional<Value> posterize_from(const Descriptor& d) { return fields_from(d, POSTERIZE); }
std::optional<Descriptor> posterize_to(const Value& p) { return fields_to(p, POSTERIZE, object("Pstr")); }
// There is nothing to read, but the result must be an empty object: an empty optional would say
// that the adjustment could not be converted.
std::optional<Value> invert_from(const Descriptor&) { return Value::object(); }
std::optional<Descriptor> invert_to(const Value&) { return object("Invr"); }
std::optional<Value> vibrance_from(const Descriptor& d) { return fields_from(d, VIBRANCE); }
std::optional<Descriptor> vibrance_to(const Value& p) { return fields_to(p, VIBRANCE, object("Vbrn")); }
std::optional<Value> exposure_from(const Descriptor& d) { return fields_from(d, EXPOSURE); }
std::optional<Descriptor> exposure_to(const Value& p) { return fields_to(p, EXPOSURE, object("Exps")); }
std::optional<Value> photo_filter_from(const Descriptor& d) { return fields_from(d, PHOTO_FILTER); }
std::optional<Descriptor> photo_filter_to(const Value& p) { return fields_to(p, PHOTO_FILTER, object("PhtF")); }
std::optional<Value> black_white_from(const Descriptor& d) { return fields_from(d, BLACK_WHITE); }
std::optional<Descriptor> black_white_to(const Value& p) { return fields_to(p, BLACK_WHITE, object("BlnW")); }

// Shared body of the two profile events. The name is sought under "T   " and then "profile", the
// keys profile_to uses for Convert and Assign; either key is accepted for either command.
FromResult profile_from(const Descriptor& d, std::string_view id) {
  auto name = get_text(d, "T   ");
  if (!name) name = get_text(d, "profile");
  if (!name) return unmapped();
  auto profile = lookup(PROFILES, *name);
  if (!profile) return unmapped();
  Value params{{"profile", *profile}};
  // Only Convert carries an intent and "bpc". An intent missing from INTENTS is left out and the
  // step survives, unlike an unknown profile, which leaves the event unmapped.
  if (id == "edit.convertToProfile") {
    if (auto intent = get_enum(d, "Inte")) {
      if (auto engine = lookup(INTENTS, *intent)) params["intent"] = *engine;
    }
    if (auto bpc = get_bool(d, "MpBl")) params["bpc"] = *bpc;
  }
  return step(id, std::move(params));
}

// FromFn passes only the descriptor, so these two wrappers supply the command id. ToFn passes the
// id itself, which lets profile_to serve both commands directly.
FromResult assign_profile_from(const Descriptor& d) { return profile_from(d, "edit.assignProfile"); }
FromResult convert_profile_from(const Descriptor& d) { return profile_from(d, "edit.convertToProfile"); }

std::optional<Descriptor> profile_to(std::string_view id, const Value& params) {
  const auto profile = jstr(params, "profile");
  if (!profile) return std::nullopt;
  const auto ps = reverse(PROFILES, *profile);
  if (!ps) return std::nullopt;
  Descriptor out = event_descriptor().with("null", target_ref("Dcmn"));
  // Assign ends here with the target and the profile name; the items below are for Convert alone.
  if (id != "edit.convertToProfile") return std::move(out).with("profile", text_value(*ps));
  // A step without an intent is written as "relative", code "Clrm". A given intent must be in
  // INTENTS, otherwise no descriptor is written, which is stricter than import.
  std::string intent = "relative";
  if (auto given = jstr(params, "intent")) intent = *given;
  const auto code = reverse(INTENTS, intent);
  if (!code) return std::nullopt;
  // All three items are written every time. A step imported without "MpBl" has no "bpc" and is
  // therefore exported with the value true.
  return std::move(out)
      .with("T   ", text_value(*ps))
      .with("Inte", enm("Inte", *code))
      .with("MpBl", boolean(jbool(params, "bpc").value_or(true)));
}

}  // namespace ostrel::cmds::atn_cmds
