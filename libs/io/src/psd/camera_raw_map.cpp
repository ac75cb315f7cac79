// The Camera Raw Filter as a smart filter: its settings descriptor ("Adobe Camera Raw Filter")
// against the filter's JSON settings, with the Photoshop item kept as a template so that a save
// writes only the settings that changed and leaves the rest of Photoshop's item as it was.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ostrel/algo/camera_raw.hpp"
#include "psd/blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/smart_filters.hpp"
#include "psd/smart_map_values.hpp"

namespace ostrel::io::smart_map::camera_raw {
namespace {

using blocks::find;
using Items = std::span<const desc::Item>;

// Constant tables pair JSON settings with descriptor keys, and reading and writing both walk them.
// import_item passes an item's settings to descriptor_params, which overlays the items present on
// defaults() and gives up on what it cannot represent, then keeps the item as hex under
// `__cameraRawPsd` beside the settings. export_item decodes that hex, or starts from
// default_item(), reads the template's settings through the same descriptor_params and writes
// those that differ. record() first brings both sides to one JSON form, so the comparison is like
// with like. Nothing is held between calls: the template travels inside the filter's params.
struct Row {
  std::string_view param;
  std::string_view key;
  // Both ends are inclusive, and number_range applies them to reading and writing alike.
  double min, max;
};

// A dotted param names a member of a nested object and is followed by get_param. Each param must
// exist in defaults(), because descriptor_params writes through get_param_mut's pointer without a
// null test. Trailing spaces are part of a key.
constexpr Row ROWS[] = {
    {"temperature", "Temp", -100, 100},
    {"tint", "Tint", -100, 100},
    {"exposure", "Ex12", -5, 5},
    {"contrast", "Cr12", -100, 100},
    {"highlights", "Hi12", -100, 100},
    {"shadows", "Sh12", -100, 100},
    {"whites", "Wh12", -100, 100},
    {"blacks", "Bk12", -100, 100},
    {"texture", "CrTx", -100, 100},
    {"clarity", "Cl12", -100, 100},
    {"dehaze", "Dhze", -100, 100},
    {"vibrance", "Vibr", -100, 100},
    {"saturation", "Strt", -100, 100},
    {"curveShadows", "PC_S", -100, 100},
    {"curveDarks", "PC_D", -100, 100},
    {"curveLights", "PC_L", -100, 100},
    {"curveHighlights", "PC_H", -100, 100},
    {"sharpenAmount", "Shrp", 0, 150},
    {"sharpenRadius", "ShpR", 0.5, 3},
    {"sharpenDetail", "ShpD", 0, 100},
    {"sharpenMasking", "ShpM", 0, 100},
    {"noiseLuminance", "LNR ", 0, 100},
    {"noiseLuminanceDetail", "LNRD", 0, 100},
    {"noiseColor", "CNR ", 0, 100},
    {"noiseColorDetail", "CNRD", 0, 100},
    {"gradeShadows.hue", "STSH", 0, 360},
    {"gradeShadows.sat", "STSS", 0, 100},
    {"gradeShadows.lum", "CgSL", -100, 100},
    {"gradeMidtones.hue", "CgMH", 0, 360},
    {"gradeMidtones.sat", "CgMS", 0, 100},
    {"gradeMidtones.lum", "CgML", -100, 100},
    {"gradeHighlights.hue", "STHH", 0, 360},
    {"gradeHighlights.sat", "STHS", 0, 100},
    {"gradeHighlights.lum", "CgHL", -100, 100},
    {"gradeGlobal.hue", "CgGH", 0, 360},
    {"gradeGlobal.sat", "CgGS", 0, 100},
    {"gradeGlobal.lum", "CgGL", -100, 100},
    {"gradeBlending", "CgBl", 0, 100},
    {"gradeBalance", "STB ", -100, 100},
    {"grainAmount", "GRNA", 0, 100},
    {"grainSize", "GRNS", 0, 100},
    {"grainRoughness", "GRNF", 0, 100},
    {"vignetteAmount", "PCVA", -100, 100},
    {"vignetteMidpoint", "PCVM", 0, 100},
    {"vignetteFeather", "PCVF", 0, 100},
    {"vignetteRoundness", "PCVR", -100, 100},
};

struct ArrayRow {
  std::string_view param;
  std::array<std::string_view, 8> keys;
  // How many of the eight slots are in use. `curveSplits` fills three, so loops must stop at this
  // count and not at keys.size().
  std::size_t count;
};
// The position of a key is the index in the JSON array: "HA_Y" is hslHue[2]. Ranges are not kept
// here but in number_range.
constexpr ArrayRow ARRAYS[] = {
    {"curveSplits", {"PC_1", "PC_2", "PC_3"}, 3},
    {"hslHue", {"HA_R", "HA_O", "HA_Y", "HA_G", "HA_A", "HA_B", "HA_P", "HA_M"}, 8},
    {"hslSat", {"SA_R", "SA_O", "SA_Y", "SA_G", "SA_A", "SA_B", "SA_P", "SA_M"}, 8},
    {"hslLum", {"LA_R", "LA_O", "LA_Y", "LA_G", "LA_A", "LA_B", "LA_P", "LA_M"}, 8},
};
constexpr std::pair<std::string_view, std::string_view> CURVES[] = {{"pointCurve", "Crv "},
                                                                    {"pointCurveRed", "CrvR"},
                                                                    {"pointCurveGreen", "CrvG"},
                                                                    {"pointCurveBlue", "CrvB"}};
// Keys with no JSON setting behind them. An item is readable only if such a key is absent or holds
// exactly this value; otherwise the value would matter and could not be shown in the settings.
constexpr std::pair<std::string_view, std::int32_t> FIXED[] = {{"LNRC", 0}, {"CNRS", 50}, {"MDis", 0},
                                                               {"VigA", 0}, {"VigM", 50}, {"crfs", 100},
                                                               {"TMMs", 0}, {"PGTM", 0},  {"RGBt", 0}};
// Used by export_item to look for unknown wheel members, which record() would drop without a word.
constexpr std::string_view WHEELS[] = {"gradeShadows", "gradeMidtones", "gradeHighlights", "gradeGlobal"};

// These two keys hold doubles and the other numeric keys hold integers, so an exposure of 1.25 is
// kept while a contrast of 12.6 is written as 13.
bool float_key(std::string_view k) {
  return k == "Ex12" || k == "ShpR";
}
// Hues wrap when written: 359.7 rounds to 360 and is stored as 0.
bool hue_key(std::string_view k) {
  return k == "STSH" || k == "STHH" || k == "CgMH" || k == "CgGH";
}

// The settings record in its JSON form: every setting, defaults filled in.
Json defaults() {
  return algo::camera_raw::to_json(algo::camera_raw::CameraRaw{});
}

// The points of a tone curve as levels; the refusal otherwise.
std::expected<void, std::string> validate_curve(std::span<const std::pair<float, float>> pts) {
  // The sense is inverted here: the library call returns a value when the curve is bad, and that
  // value is the message.
  if (auto bad = algo::camera_raw::validate_curve(algo::camera_raw::PointCurve(pts.begin(), pts.end())))
    return std::unexpected(std::move(*bad));
  return {};
}

// The settings read into the record and written back: known settings of the right kind, the
// others at their defaults. Curve points are checked where they are written.
std::expected<Json, std::string> record(const Json& params) {
  // The loop runs over the defaults and not over `params`, so the result has exactly the default
  // keys. Unknown names, the stored template among them, are dropped silently; export_item
  // therefore looks for unknown names itself.
  Json out = defaults();
  if (!params.is_object()) return std::unexpected(std::string("invalid type: expected struct CameraRaw"));
  for (auto& [key, def] : out.items()) {
    const auto it = params.find(key);
    if (it == params.end()) continue;
    const Json& v = *it;
    const auto bad = [&](std::string_view want) {
      return std::unexpected(fmt::format("invalid type for `{}`, expected {}", key, want));
    };
    // The kind of the default decides what is accepted. An integer given for a float setting is
    // turned into a double, so 5 and 5.0 end up the same.
    if (def.is_number_float()) {
      if (!v.is_number()) return bad("a number");
      def = v.get<double>();
    } else if (key == "seed") {
      // An unsigned value too large for the signed 64-bit type turns negative in the conversion
      // and is refused by the same test.
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0xffffffffll)
        return bad("an unsigned 32-bit integer");
      def = v.get<std::uint64_t>();
    } else if (def.is_string()) {
      if (!v.is_string()) return bad("a string");
      def = v;
    } else if (def.is_object()) {
      if (!v.is_object()) return bad("a wheel");
      // A wheel may be partial: a missing member keeps its default, and members other than these
      // three are not copied.
      for (const char* m : {"hue", "sat", "lum"})
        if (const auto w = v.find(m); w != v.end()) {
          if (!w->is_number()) return bad("a number");
          def[m] = w->get<double>();
        }
    } else if (key.starts_with("pointCurve")) {
      if (!v.is_array()) return bad("a curve");
      Json pts = Json::array();
      for (const Json& p : v) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return bad("a curve");
        pts.push_back(Json::array({p[0].get<double>(), p[1].get<double>()}));
      }
      def = std::move(pts);
    } else {
      // Fixed-size arrays must be complete; unlike a wheel, a short array is not filled up from
      // the defaults.
      if (!v.is_array() || v.size() != def.size()) return bad(fmt::format("{} numbers", def.size()));
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_number()) return bad("a number");
        def[i] = v[i].get<double>();
      }
    }
  }
  return out;
}

const desc::Value* first(Items items, std::string_view key) {
  return find(items, key);
}

// The gate for descriptor_params: a single key not listed here makes the whole descriptor
// unreadable. A key added to one of the tables is picked up without a change here.
bool known_key(std::string_view k) {
  if (k == "CrVe" || k == "PrVN" || k == "PrVe" || k == "WBal") return true;
  for (const Row& r : ROWS)
    if (r.key == k) return true;
  for (const ArrayRow& a : ARRAYS)
    for (std::size_t i = 0; i < a.count; ++i)
      if (a.keys[i] == k) return true;
  for (const auto& [p, key] : CURVES)
    if (key == k) return true;
  for (const auto& [key, v] : FIXED)
    if (key == k) return true;
  return false;
}

desc::Value rgbc(double v) {
  return blocks::object(blocks::make_desc("RGBC")
                            .with("Rd  ", blocks::dbl(v))
                            .with("Grn ", blocks::dbl(v))
                            .with("Bl  ", blocks::dbl(v)));
}

// The starting item when a filter has no stored template. It has to pass descriptor_params, since
// export_item reads it back before writing: PrVN 6 goes with PrVe 251920384, which is 0x0F040000,
// one of the two accepted pairs.
desc::Descriptor default_item() {
  desc::Descriptor s = blocks::make_desc("Adobe Camera Raw Filter")
                           .with("CrVe", blocks::text("18.4"))
                           .with("PrVN", blocks::lng(6))
                           .with("PrVe", blocks::lng(251920384));
  return blocks::make_desc("filterFX")
      .with("Nm  ", blocks::text("Camera Raw Filter"))
      .with("hasoptions", blocks::boolean(true))
      .with("FrgC", rgbc(0))
      .with("BckC", rgbc(255))
      .with("Fltr", blocks::object(std::move(s)))
      .with("filterID", blocks::lng(2783));
}

// Decides whether a decoded template may be used for export. The order of the && chain matters, as
// `i` and `s` may be null, and the settings must also be fully readable.
bool camera_raw_item(const desc::Descriptor& d) {
  if (d.class_id != desc::Id::string("filterFX")) return false;
  const desc::Value* id = find(d.items, "filterID");
  const auto* i = id ? id->as<desc::val::Integer>() : nullptr;
  const desc::Descriptor* s = blocks::object_of(find(d.items, "Fltr"));
  return i && i->v == 2783 && s && descriptor_params(*s);
}

}  // namespace

std::pair<double, double> number_range(std::string_view key) {
  for (const Row& r : ROWS)
    if (r.key == key) return {r.min, r.max};
  if (key == "PC_1" || key == "PC_2" || key == "PC_3") return {0, 100};
  // The fallback covers the hsl keys. An ARRAYS key with another range needs its own case above,
  // or it silently gets this one.
  return {-100, 100};
}

// A missing key, a wrong value type and an out-of-range number all give nullopt, so callers test
// for the key first to tell an absent setting from a bad one.
std::optional<double> read_number(Items items, std::string_view key) {
  const desc::Value* v = first(items, key);
  if (!v) return std::nullopt;
  double n;
  // The stored type must match exactly: a contrast held as a double, or an exposure held as an
  // integer, is refused and not converted.
  if (float_key(key)) {
    const auto* d = v->as<desc::val::Double>();
    if (!d) return std::nullopt;
    n = d->v;
  } else {
    const auto* i = v->as<desc::val::Integer>();
    if (!i) return std::nullopt;
    n = i->v;
  }
  const auto [lo, hi] = number_range(key);
  if (!std::isfinite(n) || n < lo || n > hi) return std::nullopt;
  return n;
}

// Leaves `d` untouched when it fails. Fractions are rounded for all but the float keys.
std::expected<void, std::string> write_number(desc::Descriptor& d, std::string_view key, const Json& value) {
  if (!value.is_number() || !std::isfinite(value.get<double>()))
    return std::unexpected(fmt::format("Camera Raw {} must be finite", key));
  const double v = value.get<double>();
  const auto [lo, hi] = number_range(key);
  // The range is tested before rounding, so 100.4 is refused for a limit of 100 and not rounded
  // down to it. It also bounds the value, so that the casts to 32 bits below cannot overflow.
  if (v < lo || v > hi)
    return std::unexpected(fmt::format("Camera Raw {} is outside the supported range", key));
  if (float_key(key))
    set(d, key, blocks::dbl(v));
  else if (hue_key(key))
    set(d, key, blocks::lng(static_cast<std::int32_t>(std::round(v)) % 360));
  else
    set(d, key, blocks::lng(static_cast<std::int32_t>(std::round(v))));
  return {};
}

std::optional<Json> read_curve(const desc::Value& value) {
  const auto* l = value.as<desc::val::List>();
  // The list is flat, x then y for each point, so 4 to 32 values mean 2 to 16 points. export_item
  // holds to the same upper limit.
  if (!l || l->values.size() % 2 != 0 || l->values.size() < 4 || l->values.size() > 32) return std::nullopt;
  std::vector<std::pair<float, float>> pts;
  for (std::size_t i = 0; i < l->values.size(); i += 2) {
    const auto* x = l->values[i].as<desc::val::Integer>();
    const auto* y = l->values[i + 1].as<desc::val::Integer>();
    if (!x || !y) return std::nullopt;
    pts.emplace_back(static_cast<float>(x->v), static_cast<float>(y->v));
  }
  if (!validate_curve(pts)) return std::nullopt;
  // The straight line from (0,0) to (255,255) is represented as an empty array. export_item turns
  // an empty array back into these two points, so the two places must agree.
  if (pts.size() == 2 && pts[0] == std::pair{0.f, 0.f} && pts[1] == std::pair{255.f, 255.f})
    return Json::array();
  Json out = Json::array();
  for (const auto& [x, y] : pts) out.push_back(Json::array({x, y}));
  return out;
}

// Needs all three splits present and strictly rising within 0 to 100: 25, 50, 75 passes, while 50,
// 50, 75 does not. Non-object params end up at end() and get the first message.
std::expected<void, std::string> validate_splits(const Json& params) {
  const auto it = params.is_object() ? params.find("curveSplits") : params.end();
  if (it == params.end() || !it->is_array() || it->size() != 3)
    return std::unexpected(std::string("curveSplits must contain three numbers"));
  const Json& s = *it;
  const auto pct = [&](std::size_t i) {
    return s[i].is_number() && std::isfinite(s[i].get<double>()) && s[i].get<double>() >= 0 &&
           s[i].get<double>() <= 100;
  };
  const auto bad = [] { return std::unexpected(std::string("curve splits must be finite percentages")); };
  const auto order = [] { return std::unexpected(std::string("curve splits must be strictly increasing")); };
  // The third split is looked at only after the first two are in order, so 60, 50 and a bad third
  // value reports the order and not the percentage.
  if (!pct(0) || !pct(1)) return bad();
  if (!(s[0].get<double>() < s[1].get<double>())) return order();
  if (!pct(2)) return bad();
  if (!(s[1].get<double>() < s[2].get<double>())) return order();
  return {};
}

// Follows one name per call: "gradeShadows.hue" finds `gradeShadows`, then recurses with "hue".
// Gives null when a step is missing or is not inside an object. The pointer refers into `params`
// and lasts only as long as that value stays in place.
const Json* get_param(const Json& params, std::string_view path) {
  if (!params.is_object()) return nullptr;
  const std::size_t dot = path.find('.');
  const auto it = params.find(path.substr(0, dot));
  if (it == params.end()) return nullptr;
  if (dot == std::string_view::npos) return &*it;
  return get_param(*it, path.substr(dot + 1));
}

Json* get_param_mut(Json& params, std::string_view path) {
  // Casting const away is valid because `params` came in as a non-const reference. A missing path
  // gives null and is not created.
  return const_cast<Json*>(get_param(params, path));
}

std::optional<Json> default_params() {
  return defaults();
}

// All or nothing: an unknown key, an unexpected type or an out-of-range value refuses the whole
// descriptor, so settings are never returned with part of the item ignored. Absent settings take
// their defaults.
std::optional<Json> descriptor_params(const desc::Descriptor& d) {
  if (d.class_id != desc::Id::string("Adobe Camera Raw Filter") || d.items.empty()) return std::nullopt;
  const desc::Value* vn = first(d.items, "PrVN");
  const desc::Value* ve = first(d.items, "PrVe");
  const auto* n = vn ? vn->as<desc::val::Integer>() : nullptr;
  const auto* e = ve ? ve->as<desc::val::Integer>() : nullptr;
  // The two numbers are accepted only as a pair: 5 with 0x0F040000 is refused although each is
  // valid with its own partner.
  if (!n || !e || !((n->v == 5 && e->v == 0x0B000000) || (n->v == 6 && e->v == 0x0F040000)))
    return std::nullopt;
  const desc::Value* cv = first(d.items, "CrVe");
  if (!cv || !cv->as<desc::val::Text>()) return std::nullopt;
  for (const desc::Item& it : d.items)
    if (!known_key(it.key.bytes)) return std::nullopt;
  // WBal may be absent, but if present it must be "Cst ", the value export_item writes when Temp
  // or Tint changes.
  if (const desc::Value* wb = first(d.items, "WBal")) {
    const auto* en = wb->as<desc::val::Enumerated>();
    if (!en || en->type.bytes != "WBal" || en->value.bytes != "Cst ") return std::nullopt;
  }
  for (const auto& [key, value] : FIXED)
    if (const desc::Value* v = first(d.items, key)) {
      const auto* i = v->as<desc::val::Integer>();
      if (!i || i->v != value) return std::nullopt;
    }
  Json p = defaults();
  for (const Row& r : ROWS) {
    // Absent leaves the default in place; present but unreadable fails the whole read below.
    if (!first(d.items, r.key)) continue;
    const auto v = read_number(d.items, r.key);
    if (!v) return std::nullopt;
    *get_param_mut(p, r.param) = *v;
  }
  for (const auto& [param, key] : CURVES)
    if (const desc::Value* v = first(d.items, key)) {
      auto c = read_curve(*v);
      if (!c) return std::nullopt;
      p[std::string(param)] = std::move(*c);
    }
  for (const ArrayRow& a : ARRAYS)
    for (std::size_t i = 0; i < a.count; ++i) {
      if (!first(d.items, a.keys[i])) continue;
      const auto v = read_number(d.items, a.keys[i]);
      if (!v) return std::nullopt;
      p[std::string(a.param)][i] = *v;
    }
  // Checked after the merge with the defaults, because a descriptor may hold only some of the
  // three split keys and the order depends on all of them.
  if (!validate_splits(p)) return std::nullopt;
  // Brings the result to the form export_item gets from the filter's params, so the two can be
  // compared value by value.
  auto r = record(p);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Works in a fixed order: refuse what cannot be stored, obtain a template, normalise the settings,
// then write the differences. Errors return before anything is handed back, so the caller never
// gets a half-written item.
std::expected<desc::Descriptor, std::string> export_item(const doc::SmartFilter& filter) {
  const Json& params = filter.params.get();
  if (!params.is_object()) return std::unexpected(std::string("Camera Raw parameters must be an object"));
  const Json defs = defaults();
  for (const auto& [key, value] : params.items())
    if (key != "layer" && !key.starts_with("__") && !defs.contains(key))
      return std::unexpected(fmt::format("Camera Raw setting `{}` has no verified PSD mapping", key));
  for (std::string_view w : WHEELS)
    if (const auto it = params.find(w); it != params.end() && it->is_object())
      for (const auto& [key, value] : it->items())
        if (key != "hue" && key != "sat" && key != "lum")
          return std::unexpected(fmt::format("Camera Raw `{}` contains an unknown wheel setting", w));
  for (const auto& [p, k] : CURVES)
    if (const auto it = params.find(p); it != params.end() && it->is_array() && it->size() > 16)
      return std::unexpected(fmt::format("Camera Raw `{}` has too many points", p));

  desc::Descriptor templ;
  if (const auto it = params.find("__cameraRawPsd"); it != params.end()) {
    if (!it->is_string()) return std::unexpected(std::string("Camera Raw PSD template must be hex text"));
    // The limit is 1,048,576 bytes at two hex digits each, the size import_item allows for a
    // template.
    if (it->get_ref<const std::string&>().size() > 2'097'152)
      return std::unexpected(std::string("Camera Raw PSD template is too large"));
    const auto bytes = from_hex(it->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(std::string("Camera Raw PSD template is not valid hex"));
    auto d = desc::Descriptor::from_bytes(*bytes);
    if (!d) return std::unexpected(fmt::format("bad Camera Raw PSD template: {}", d.error().message()));
    // The template comes from the params, so it gets the checks of a fresh item before its
    // settings are used.
    if (!camera_raw_item(*d))
      return std::unexpected(std::string("Camera Raw PSD template is not a supported Camera Raw filter"));
    templ = std::move(*d);
  } else {
    templ = default_item();
  }
  auto settings = record(params);
  if (!settings) return std::unexpected(fmt::format("bad Camera Raw parameters: {}", settings.error()));
  for (const auto& [key, value] : settings->items()) {
    // Only the part before the dot is compared, so "gradeShadows.hue" marks the whole
    // `gradeShadows` object as mapped.
    const bool mapped =
        std::any_of(std::begin(ROWS), std::end(ROWS),
                    [&](const Row& r) { return r.param.substr(0, r.param.find('.')) == key; }) ||
        key == "hslHue" || key == "hslSat" || key == "hslLum" || key.starts_with("pointCurve") ||
        key == "curveSplits";
    // A setting without a descriptor key is tolerated at its default, where nothing is lost, and
    // refused once it has been changed.
    if (!mapped && value != defs.at(key))
      return std::unexpected(fmt::format("Camera Raw setting `{}` has no verified PSD mapping", key));
  }
  // Must come before the writing below: splits are written one key at a time, and write_number
  // sees only the range and not the order.
  if (auto ok = validate_splits(*settings); !ok) return std::unexpected(ok.error());
  const desc::Descriptor* fltr = blocks::object_of(find(templ.items, "Fltr"));
  if (!fltr) return std::unexpected(std::string("Camera Raw PSD template has no filter settings"));
  // Edits go to a copy, which replaces the template's "Fltr" once every setting has been written.
  desc::Descriptor s = *fltr;
  // What the template says now, with defaults for absent keys. A setting still at its default
  // therefore adds no item to a template that lacks the key.
  const auto old = descriptor_params(s);
  if (!old) return std::unexpected(std::string("unsupported Camera Raw processing version or settings"));
  const auto differs = [&](const Json* now, const Json* before) { return !before || *before != *now; };
  for (const Row& r : ROWS) {
    const Json* v = get_param(*settings, r.param);
    if (!v) return std::unexpected(std::string("missing Camera Raw parameter"));
    // Skipping equal values leaves the template's own item as it is, and for Temp and Tint it also
    // leaves WBal alone.
    if (!differs(v, get_param(*old, r.param))) continue;
    if (auto ok = write_number(s, r.key, *v); !ok) return std::unexpected(ok.error());
    if (r.key == "Temp" || r.key == "Tint") set(s, "WBal", blocks::enumerated("WBal", "Cst "));
  }
  for (const auto& [param, key] : CURVES) {
    const Json* c = get_param(*settings, param);
    if (!c) return std::unexpected(std::string("missing Camera Raw curve"));
    if (!differs(c, get_param(*old, param))) continue;
    if (!c->is_array()) return std::unexpected(std::string("Camera Raw curve must be an array"));
    std::vector<std::pair<float, float>> pts;
    for (const Json& pt : *c) {
      if (!pt.is_array() || pt.size() != 2)
        return std::unexpected(std::string("Camera Raw curve point must contain two coordinates"));
      double xy[2];
      for (int i = 0; i < 2; ++i) {
        if (!pt[i].is_number() || !std::isfinite(pt[i].get<double>()) || pt[i].get<double>() < 0 ||
            pt[i].get<double>() > 255)
          return std::unexpected(std::string("Camera Raw curve coordinates must be levels 0\u2013255"));
        // Levels are rounded after the range test: 254.6 becomes 255, while 255.4 has already been
        // refused.
        xy[i] = std::round(pt[i].get<double>());
      }
      pts.emplace_back(static_cast<float>(xy[0]), static_cast<float>(xy[1]));
    }
    if (pts.empty()) pts = {{0.f, 0.f}, {255.f, 255.f}};
    // The check runs on the rounded levels, the ones that get written, because rounding can bring
    // two points together: 10.2 and 10.4 both become 10.
    if (auto ok = validate_curve(pts); !ok)
      return std::unexpected(fmt::format("Camera Raw `{}`: {}", param, ok.error()));
    desc::val::List list;
    for (const auto& [x, y] : pts) {
      list.values.push_back(blocks::lng(static_cast<std::int32_t>(x)));
      list.values.push_back(blocks::lng(static_cast<std::int32_t>(y)));
    }
    set(s, key, std::move(list));
  }
  for (const ArrayRow& a : ARRAYS) {
    const Json* now = get_param(*settings, a.param);
    const Json* before = get_param(*old, a.param);
    // Compared element by element, so moving one hue slider rewrites one key and leaves the other
    // seven as they were.
    for (std::size_t i = 0; i < a.count; ++i) {
      if (!now || !now->is_array() || now->size() <= i)
        return std::unexpected(std::string("missing Camera Raw array parameter"));
      if (before && before->is_array() && before->size() > i && (*before)[i] == (*now)[i]) continue;
      if (auto ok = write_number(s, a.keys[i], (*now)[i]); !ok) return std::unexpected(ok.error());
    }
  }
  set(templ, "Fltr", blocks::object(std::move(s)));
  set(templ, "blendOptions", blend_options(filter.blend, filter.opacity));
  set(templ, "enab", blocks::boolean(filter.visible));
  // Blend, opacity and visibility have just been set from the filter, whatever the template held,
  // so only the filter's own values count for these.
  return templ;
}

// Gives nullopt for an item that is not this filter or whose settings descriptor_params cannot
// represent in full. On success it fills the command and params; the other SmartFilter fields keep
// their initial values.
std::optional<doc::SmartFilter> import_item(const desc::Descriptor& item) {
  const desc::Value* id = find(item.items, "filterID");
  const auto* i = id ? id->as<desc::val::Integer>() : nullptr;
  const desc::Descriptor* s = blocks::object_of(find(item.items, "Fltr"));
  if (!i || i->v != 2783 || !s) return std::nullopt;
  auto params = descriptor_params(*s);
  if (!params || !params->is_object()) return std::nullopt;
  // The stored copy gets neutral blending and is switched on, since export_item sets both from the
  // filter anyway.
  desc::Descriptor templ = item;
  set(templ, "blendOptions", blend_options(color::blend::BlendMode::Normal, 1.0f));
  set(templ, "enab", blocks::boolean(true));
  const psd::Bytes bytes = templ.to_bytes();
  // In hex this is 2,097,152 characters, exactly what export_item still accepts; the two limits
  // must change together. The key's leading underscores on the next line get it past the
  // unknown-setting check there.
  if (bytes.size() > 1'048'576) return std::nullopt;
  (*params)["__cameraRawPsd"] = to_hex(bytes);
  doc::SmartFilter f;
  f.command = "filter.cameraRaw";
  f.params = doc::text_styles::JsonBox(std::move(*params));
  return f;
}

}  // namespace ostrel::io::smart_map::camera_raw
