/*
 * Translates smart filters between the document's form, a command with JSON parameters, and
 * Photoshop's filterFX descriptors. filter_stack and filter_fx handle a layer's whole list and
 * call filter_from_item and item_for_filter for single entries, which choose a path by class or
 * command: the table of plain filters, the gallery, Displace, Camera Raw or kept bytes. On import,
 * an item its reader refuses is stored as hex under psd.unsupportedFilter, and kept_item turns it
 * back into a descriptor on export. On export, a filter that cannot be expressed fails with a
 * reason, which filter_fx reports as a warning.
 */
#include "psd/smart_filters.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "psd/blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/smart_map_values.hpp"

namespace ostrel::io::smart_map {
namespace {

using blocks::boolean;
using blocks::dbl;
using blocks::find;
using blocks::lng;
using blocks::make_desc;
using blocks::object;
using blocks::object_of;
using color::blend::BlendMode;
using Items = std::span<const desc::Item>;

// One row serves both directions: key is the class of the settings descriptor, command picks the
// row on export, and id is written as filterID and identifies items that come without settings.
struct PsFilter {
  std::string_view key;
  std::string_view menu;
  std::string_view command;
  std::int32_t id;
};

// Packs four characters with the first in the highest byte: GsnB is 47 73 6E 42, so its id is
// 0x47736E42. The step through uint8_t keeps a char above 127 from sign-extending over the other
// bytes.
constexpr std::int32_t be4(const char (&k)[5]) {
  return static_cast<std::int32_t>(
      std::uint32_t(std::uint8_t(k[0])) << 24 | std::uint32_t(std::uint8_t(k[1])) << 16 |
      std::uint32_t(std::uint8_t(k[2])) << 8 | std::uint32_t(std::uint8_t(k[3])));
}

// Keys are compared with their trailing spaces, so those of the short names must stay. be4 accepts
// exactly four characters, so boxblur and adaptCorrect have plain numbers as ids.
constexpr PsFilter PS_FILTERS[] = {
    {"GsnB", "Gaussian Blur...", "filter.blur.gaussianBlur", be4("GsnB")},
    {"boxblur", "Box Blur...", "filter.blur.boxBlur", 840},
    {"MtnB", "Motion Blur...", "filter.blur.motionBlur", be4("MtnB")},
    {"UnsM", "Unsharp Mask...", "filter.sharpen.unsharpMask", be4("UnsM")},
    {"AdNs", "Add Noise...", "filter.noise.addNoise", be4("AdNs")},
    {"Mdn ", "Median...", "filter.noise.median", be4("Mdn ")},
    {"HghP", "High Pass...", "filter.other.highPass", be4("HghP")},
    {"Mxm ", "Maximum...", "filter.other.maximum", be4("Mxm ")},
    {"Mnm ", "Minimum...", "filter.other.minimum", be4("Mnm ")},
    {"Msc ", "Mosaic...", "filter.pixelate.mosaic", be4("Msc ")},
    {"Embs", "Emboss...", "filter.stylize.emboss", be4("Embs")},
    {"Lvls", "Levels...", "image.adjustments.levels", be4("Lvls")},
    {"Crvs", "Curves...", "image.adjustments.curves", be4("Crvs")},
    {"adaptCorrect", "Shado&ws/Highlights...", "image.adjustments.shadowsHighlights", 781},
};
constexpr std::int32_t GALLERY_ID = be4("GEfc");
constexpr std::int32_t DISPLACE_ID = be4("Dspl");

// These keys share one form, a single Rds value, in both table_item and table_params, so a key
// added here changes writing and reading together.
bool radius_filter(std::string_view k) {
  return k == "GsnB" || k == "boxblur" || k == "Mdn " || k == "HghP" || k == "Mxm " || k == "Mnm ";
}

// "layer" and keys beginning with "__" are never settings.
bool ignored_key(std::string_view k) {
  return k == "layer" || k.starts_with("__");
}

// A value that is missing, not a number or not finite gives nullopt, so number_or falls back to
// its default and the export goes on.
std::optional<double> json_number(const Json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}
double number_or(const Json& params, std::string_view key, double def) {
  return json_number(params, key).value_or(def);
}
// Halves round away from zero, so 2.5 becomes 3, and a value such as 1e12 is held at the int32
// limit where a plain cast would be undefined.
std::int32_t integer_or(const Json& params, std::string_view key, double def) {
  return base::saturating_cast<std::int32_t>(std::round(number_or(params, key, def)));
}
// Only a JSON true counts; the number 1 or the text "true" reads as false.
bool flag_of(const Json& params, std::string_view key) {
  if (!params.is_object()) return false;
  const auto it = params.find(key);
  return it != params.end() && it->is_boolean() && it->get<bool>();
}

desc::Value rgbc(double r, double g, double b) {
  return object(make_desc("RGBC").with("Rd  ", dbl(r)).with("Grn ", dbl(g)).with("Bl  ", dbl(b)));
}

const Json& params_of(const doc::SmartFilter& f) {
  return f.params.get();
}

// The filter item around settings, in Photoshop's order.
desc::Descriptor item(std::string_view menu, const doc::SmartFilter& f, desc::Value fg, desc::Value bg,
                      std::optional<desc::Descriptor> settings, std::int32_t id) {
  // hasoptions and Fltr go together: without settings the flag is false and Fltr is not written,
  // and filter_from_item must then recognise the filter by its filterID.
  desc::Descriptor d = make_desc("filterFX")
                           .with("Nm  ", blocks::text(menu))
                           .with("blendOptions", blend_options(f.blend, f.opacity))
                           .with("enab", boolean(f.visible))
                           .with("hasoptions", boolean(settings.has_value()))
                           .with("FrgC", std::move(fg))
                           .with("BckC", std::move(bg));
  if (settings) d = std::move(d).with("Fltr", object(std::move(*settings)));
  return std::move(d).with("filterID", lng(id));
}

// Stored descriptors hold neutral blending, so the filter's current blend, opacity and visibility
// have to be put over them before writing.
void put_blending(desc::Descriptor& d, const doc::SmartFilter& f) {
  set(d, "blendOptions", blend_options(f.blend, f.opacity));
  set(d, "enab", boolean(f.visible));
}

// Missing or unusable numbers take the defaults given in the branches and do not fail. Errors come
// from Shadows/Highlights settings, from preserve set to roundness, and from what adjustments
// refuses.
std::expected<desc::Descriptor, std::string> table_item(const PsFilter& row, const doc::SmartFilter& f) {
  const Json& p = params_of(f);
  const std::string_view k = row.key;
  const auto pixels = [](double v) { return blocks::unit("#Pxl", v); };
  const auto percent = [](double v) { return blocks::unit("#Prc", v); };
  // This filter is written without a settings descriptor, so only its defaults can be expressed;
  // filter_from_item likewise accepts it only when the item has no settings.
  if (k == "adaptCorrect") {
    if (p.is_object())
      for (const auto& [key, value] : p.items())
        if (!ignored_key(key))
          return std::unexpected(std::string("only default Shadows/Highlights settings are written to PSD"));
    return item(row.menu, f, rgbc(0, 0, 0), rgbc(255, 255, 255), std::nullopt, row.id);
  }
  desc::Descriptor s = make_desc(k);
  if (radius_filter(k)) {
    // Only the value roundness is refused; with another value, or without the key, the radius is
    // written as usual.
    if (p.is_object())
      if (const auto it = p.find("preserve");
          it != p.end() && it->is_string() && it->get<std::string>() == "roundness")
        return std::unexpected(std::string("\u201cpreserve roundness\u201d has no PSD equivalent"));
    s = std::move(s).with("Rds ", pixels(number_or(p, "radius", 1.0)));
  } else if (k == "MtnB") {
    s = std::move(s)
            .with("Angl", lng(integer_or(p, "angle", 0)))
            .with("Dstn", pixels(number_or(p, "distance", 10.0)));
  } else if (k == "UnsM") {
    s = std::move(s)
            .with("Amnt", percent(number_or(p, "amount", 50.0)))
            .with("Rds ", pixels(number_or(p, "radius", 1.0)))
            .with("Thsh", lng(integer_or(p, "threshold", 0)));
  } else if (k == "AdNs") {
    // Noise is uniform unless distribution is exactly the text gaussian.
    bool gaussian = false;
    if (p.is_object())
      if (const auto it = p.find("distribution"); it != p.end() && it->is_string())
        gaussian = it->get<std::string>() == "gaussian";
    s = std::move(s)
            .with("Dstr", blocks::enumerated("Dstr", gaussian ? "Gsn " : "Unfr"))
            .with("Nose", percent(number_or(p, "amount", 12.5)))
            .with("Mnch", boolean(flag_of(p, "monochromatic")))
            .with("FlRs", lng(integer_or(p, "seed", 0)));
  } else if (k == "Msc ") {
    s = std::move(s).with("ClSz", pixels(number_or(p, "cellSize", 10.0)));
  } else if (k == "Embs") {
    s = std::move(s)
            .with("Angl", lng(integer_or(p, "angle", 135)))
            .with("Hght", lng(integer_or(p, "height", 3)))
            .with("Amnt", lng(integer_or(p, "amount", 100)));
  } else if (k == "Lvls" || k == "Crvs") {
    // Levels and Curves share one writer, where 0 selects Levels and 1 Curves. Its error becomes
    // the reason this filter is not written.
    auto adjs = adjustments(p, k == "Lvls" ? 0 : 1);
    if (!adjs) return std::unexpected(adjs.error());
    s = std::move(s).with("Adjs", std::move(*adjs));
  }
  return item(row.menu, f, rgbc(0, 0, 0), rgbc(255, 255, 255), std::move(s), row.id);
}

// One effect or setting without a counterpart refuses the whole gallery, so part of a gallery does
// not reach the file as if it were complete.
std::expected<desc::Descriptor, std::string> gallery_item(const doc::SmartFilter& f) {
  const Json& p = params_of(f);
  if (!p.is_object()) return std::unexpected(std::string("it has no effects"));
  for (const auto& [key, value] : p.items())
    if (!ignored_key(key) && key != "effects" && key != "foreground" && key != "background")
      return std::unexpected(fmt::format("setting `{}` has no PSD equivalent", key));
  const auto effects = p.find("effects");
  if (effects == p.end() || !effects->is_array() || effects->empty())
    return std::unexpected(std::string("it has no effects"));
  // Supplies the effect's own defaults for detail and smoothness when a gallery leaves them out.
  // The dereference relies on from_key knowing chrome.
  const algo::artistic::GalleryEffect chrome(*algo::artistic::from_key("chrome"));
  struct Effect {
    std::int32_t detail, smoothness;
    bool visible;
  };
  std::vector<Effect> list;
  for (const Json& e : *effects) {
    const auto name = e.is_object() ? e.find("filter") : e.end();
    if (!e.is_object() || name == e.end() || !name->is_string())
      return std::unexpected(std::string("an effect has no `filter`"));
    const std::string effect = name->get<std::string>();
    if (effect != "chrome")
      return std::unexpected(fmt::format("gallery effect `{}` has no PSD equivalent", effect));
    // Settings may sit in a params object or beside filter in the effect itself; params wins when
    // it is an object.
    const auto inner = e.find("params");
    const Json& settings = inner != e.end() && inner->is_object() ? *inner : e;
    for (const auto& [key, value] : settings.items())
      if (!ignored_key(key) && key != "visible" && key != "filter" && key != "params" && key != "detail" &&
          key != "smoothness")
        return std::unexpected(fmt::format("gallery setting `{}.{}` has no PSD equivalent", effect, key));
    // Read from the effect, not from its settings. A missing or non-boolean value counts as
    // visible.
    const auto vis = e.find("visible");
    list.push_back(Effect{integer_or(settings, "detail", chrome.get("detail")),
                          integer_or(settings, "smoothness", chrome.get("smoothness")),
                          vis == e.end() || !vis->is_boolean() || vis->get<bool>()});
  }
  desc::Descriptor s = make_desc("GEfc");
  s.name = desc::UnicodeString::new_nul("Filter Gallery");
  // The flat form carries no visibility, so it is used just for one visible effect. A single
  // hidden effect, or two and more, go into a GEfs list where each entry has its own GELv.
  if (list.size() == 1 && list[0].visible) {
    s = std::move(s)
            .with("GEfk", blocks::enumerated("GEft", "Chrm"))
            .with("Dtl ", lng(list[0].detail))
            .with("Smth", lng(list[0].smoothness));
  } else {
    desc::val::List l;
    for (const Effect& e : list) {
      desc::Descriptor one = make_desc("GEfc");
      one.name = desc::UnicodeString::new_nul("Filter Gallery");
      l.values.push_back(object(std::move(one)
                                    .with("Dtl ", lng(e.detail))
                                    .with("Smth", lng(e.smoothness))
                                    .with("GEfk", blocks::enumerated("GEft", "Chrm"))
                                    .with("GELv", boolean(e.visible))));
    }
    s = std::move(s).with("GEfs", std::move(l));
  }
  // def is on the 0 to 255 scale and applies when the key is absent: black foreground, white
  // background. A colour that is present but malformed fails the item.
  const auto colour = [&](std::string_view key, double def) {
    const auto it = p.find(key);
    return colour_rgbc(it == p.end() ? nullptr : &*it, def);
  };
  auto fg = colour("foreground", 0.0);
  if (!fg) return std::unexpected(fg.error());
  auto bg = colour("background", 255.0);
  if (!bg) return std::unexpected(bg.error());
  desc::Descriptor out = make_desc("filterFX")
                             .with("Nm  ", blocks::text("Filter Gallery..."))
                             .with("blendOptions", blend_options(f.blend, f.opacity))
                             .with("enab", boolean(f.visible))
                             .with("hasoptions", boolean(true))
                             .with("FrgC", std::move(*fg))
                             .with("BckC", std::move(*bg))
                             .with("Fltr", object(std::move(s)))
                             .with("filterID", lng(GALLERY_ID));
  return out;
}

// The code of a choice word; the reason otherwise.
std::expected<std::string_view, std::string> choice(
    const Json& p, std::string_view key, std::span<const std::pair<std::string_view, std::string_view>> words,
    std::string_view def) {
  std::string word(def);
  if (p.is_object())
    if (const auto it = p.find(key); it != p.end()) {
      if (!it->is_string()) return std::unexpected(fmt::format("Displace `{}` must be text", key));
      word = it->get<std::string>();
    }
  // The default word goes through the same table as a given one: for fit, stretch gives StrF and
  // tile gives Tile, while another word is an error.
  for (const auto& [code, w] : words)
    if (w == word) return code;
  return std::unexpected(fmt::format("Displace `{}` is not one of the PSD values", key));
}

// The enumeration keeps the type the item already has under the key.
void set_choice(desc::Descriptor& d, std::string_view key, std::string_view code) {
  // Without an enumerated value already under the key, the key itself serves as the type.
  desc::Id type = desc::Id::make(key);
  if (const desc::Value* v = find(d.items, key))
    if (const auto* e = v->as<desc::val::Enumerated>()) type = e->type;
  set(d, key, desc::val::Enumerated{type, desc::Id::make(code)});
}

// Starts from the descriptor stored in __displacePsd because that holds the embedded map, then
// overwrites the scales, fit, areas and blending with the filter's current ones. Parameters
// without that data fail in template_item.
std::expected<desc::Descriptor, std::string> displace_item(const doc::SmartFilter& f) {
  const Json& p = params_of(f);
  if (!p.is_object()) return std::unexpected(std::string("Displace parameters must be an object"));
  for (const auto& [key, value] : p.items())
    if (!ignored_key(key) && key != "horizontal" && key != "vertical" && key != "fit" &&
        key != "undefinedAreas")
      return std::unexpected(
          fmt::format("Displace setting `{}` has no PSD equivalent next to its embedded map", key));
  auto templ = displace::template_item(p);
  if (!templ) return std::unexpected(templ.error());
  const desc::Descriptor* fltr = object_of(find(templ->items, "Fltr"));
  if (!fltr) return std::unexpected(std::string("the Displace PSD data has no filter"));
  // fltr points into templ, so the settings are copied, edited apart and set back at the end,
  // after templ has been moved.
  desc::Descriptor s = *fltr;
  for (std::string_view key : {"horizontal", "vertical"}) {
    double v = 10;
    if (const auto it = p.find(key); it != p.end()) {
      if (!it->is_number()) return std::unexpected(fmt::format("Displace `{}` must be a number", key));
      v = it->get<double>();
    }
    // Scales are rounded and held within the range displace_params accepts: 1500 is written as 999
    // and -12.5 as -13. The finite test comes first, because NaN would pass through clamp and make
    // the cast undefined.
    const double r = std::isfinite(v) ? std::clamp(std::round(v), -999.0, 999.0) : 0.0;
    set(s, key == "horizontal" ? "HrzS" : "VrtS", lng(static_cast<std::int32_t>(r)));
  }
  static constexpr std::pair<std::string_view, std::string_view> FIT[] = {{"StrF", "stretch"},
                                                                          {"Tile", "tile"}};
  static constexpr std::pair<std::string_view, std::string_view> AREAS[] = {{"RptE", "repeat"},
                                                                            {"WrpA", "wrap"}};
  auto fit = choice(p, "fit", FIT, "stretch");
  if (!fit) return std::unexpected(fit.error());
  auto areas = choice(p, "undefinedAreas", AREAS, "repeat");
  if (!areas) return std::unexpected(areas.error());
  set_choice(s, "DspM", *fit);
  set_choice(s, "UndA", *areas);
  desc::Descriptor out = std::move(*templ);
  set(out, "Fltr", object(std::move(s)));
  put_blending(out, f);
  return out;
}

// Decodes the hex that unsupported stored and puts the filter's current blending over it. Missing,
// non-text or undecodable data fails this filter alone, not the stack.
std::expected<desc::Descriptor, std::string> kept_item(const doc::SmartFilter& f) {
  const Json& p = params_of(f);
  const auto it = p.is_object() ? p.find("psd") : p.end();
  std::optional<psd::Bytes> bytes;
  if (it != p.end() && it->is_string()) bytes = from_hex(it->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(std::string("its filter data is missing"));
  auto d = desc::Descriptor::from_bytes(*bytes);
  if (!d) return std::unexpected(fmt::format("its filter data is unreadable ({})", d.error().message()));
  put_blending(*d, f);
  return std::move(*d);
}

// The item with its blending options and switch made neutral, replaced in place only.
desc::Descriptor neutral(const desc::Descriptor& d, bool append) {
  desc::Descriptor out = d;
  // With append, both items end up in the result even if the source lacked them, as a Displace
  // template needs. Without it, the loop below changes just what exists, so kept bytes gain no
  // item.
  if (append) {
    set(out, "blendOptions", blend_options(BlendMode::Normal, 1.0f));
    set(out, "enab", boolean(true));
    return out;
  }
  for (desc::Item& it : out.items) {
    if (it.key.bytes == "enab") it.value = boolean(true);
    if (it.key.bytes == "blendOptions") it.value = blend_options(BlendMode::Normal, 1.0f);
  }
  return out;
}

// base already carries blend, opacity and visibility, so the bytes are stored neutral and
// kept_item writes the filter's own values later. The ampersand marks a menu shortcut and is
// dropped: Shado&ws/Highlights... becomes Shadows/Highlights...
doc::SmartFilter unsupported(const desc::Descriptor& d, std::int32_t id, doc::SmartFilter base) {
  std::string name = blocks::text_of(find(d.items, "Nm  ")).value_or("");
  std::erase(name, '&');
  psd::Bytes bytes;
  neutral(d, false).write(bytes);
  base.command = "psd.unsupportedFilter";
  base.params = doc::text_styles::JsonBox(Json{{"name", name}, {"filterID", id}, {"psd", to_hex(bytes)}});
  return base;
}

// A value of another type counts as missing, so table_params refuses an item that stores, say, an
// angle as a double.
std::optional<std::int64_t> integer_item(Items items, std::string_view key) {
  const desc::Value* v = find(items, key);
  if (const auto* i = v ? v->as<desc::val::Integer>() : nullptr) return i->v;
  return std::nullopt;
}

// For the plain filters, nullopt comes back as soon as a needed value is missing or has the wrong
// type. filter_from_item then keeps the whole item as unsupported, where a filled-in default would
// change the picture.
std::optional<Json> table_params(std::string_view k, Items s) {
  Json p = Json::object();
  if (radius_filter(k)) {
    const auto r = px(s, "Rds ");
    if (!r) return std::nullopt;
    p["radius"] = *r;
  } else if (k == "MtnB") {
    const auto a = integer_item(s, "Angl");
    const auto dist = px(s, "Dstn");
    if (!a || !dist) return std::nullopt;
    p["angle"] = *a, p["distance"] = *dist;
  } else if (k == "UnsM") {
    const auto a = px(s, "Amnt"), r = px(s, "Rds ");
    const auto t = integer_item(s, "Thsh");
    if (!a || !r || !t) return std::nullopt;
    p["amount"] = *a, p["radius"] = *r, p["threshold"] = *t;
  } else if (k == "AdNs") {
    const auto a = px(s, "Nose");
    const auto dist = blocks::enum_of(s, "Dstr");
    const desc::Value* m = find(s, "Mnch");
    const auto* mono = m ? m->as<desc::val::Boolean>() : nullptr;
    // An unknown distribution code refuses the item rather than passing for uniform. The seed
    // below is optional: without FlRs it is 0, the same default as on writing.
    if (!a || !dist || (*dist != "Gsn " && *dist != "Unfr") || !mono) return std::nullopt;
    p["amount"] = *a, p["distribution"] = *dist == "Gsn " ? "gaussian" : "uniform";
    p["monochromatic"] = mono->v;
    p["seed"] = integer_item(s, "FlRs").value_or(0);
  } else if (k == "Msc ") {
    const auto c = px(s, "ClSz");
    if (!c) return std::nullopt;
    p["cellSize"] = *c;
  } else if (k == "Embs") {
    const auto a = integer_item(s, "Angl"), h = integer_item(s, "Hght"), m = integer_item(s, "Amnt");
    if (!a || !h || !m) return std::nullopt;
    p["angle"] = *a, p["height"] = *h, p["amount"] = *m;
  } else if (k == "Lvls") {
    return levels_params(s);
  } else if (k == "Crvs") {
    return curves_params(s);
  }
  return p;
}

// The settings become parameters, and the whole item with its map is stored as hex under
// __displacePsd for displace_item to start from. The two leading underscores keep that key from
// being taken for a setting.
std::optional<Json> displace_params(const desc::Descriptor& item, Items s) {
  Json p = Json::object();
  for (const auto& [key, name] : {std::pair{"HrzS", "horizontal"}, std::pair{"VrtS", "vertical"}}) {
    const auto v = px(s, key);
    // Larger values are refused because displace_item would clamp them and so change the filter.
    if (!v || std::abs(*v) > 999) return std::nullopt;
    p[name] = *v;
  }
  const auto fit = blocks::enum_of(s, "DspM"), areas = blocks::enum_of(s, "UndA");
  if (fit == "StrF")
    p["fit"] = "stretch";
  else if (fit == "Tile")
    p["fit"] = "tile";
  else
    return std::nullopt;
  if (areas == "RptE")
    p["undefinedAreas"] = "repeat";
  else if (areas == "WrpA")
    p["undefinedAreas"] = "wrap";
  else
    return std::nullopt;
  // template_item refuses an item without a readable map, so such a filter could not be written
  // again from parameters; as unsupported it keeps its bytes.
  if (!displace::fltr_map(item.items)) return std::nullopt;
  p["__displacePsd"] = to_hex(neutral(item, true).to_bytes());
  return p;
}

// Reads both shapes gallery_item writes: a GEfs list, or one effect directly in the settings. An
// effect other than chrome, or an item other than those handled below, refuses the gallery as a
// whole.
std::optional<Json> gallery_params(const desc::Descriptor& item, Items s) {
  std::vector<const desc::Descriptor*> effects;
  if (const desc::Value* list = find(s, "GEfs")) {
    const auto* l = list->as<desc::val::List>();
    if (!l) return std::nullopt;
    for (const desc::Value& e : l->values) {
      const auto* o = e.as<desc::val::Object>();
      if (!o) return std::nullopt;
      effects.push_back(&o->d);
    }
  } else if (find(s, "GEfk")) {
    // the settings are the one effect
  } else {
    return std::nullopt;
  }
  // effects stores the address of self, so self must live as long as the loop below. It is filled
  // when the list gave no effect, either because GEfs is absent or because it is empty with GEfk
  // beside it.
  desc::Descriptor self;
  if (effects.empty() && find(s, "GEfk")) {
    self.items.assign(s.begin(), s.end());
    effects.push_back(&self);
  }
  if (effects.empty()) return std::nullopt;
  Json list = Json::array();
  for (const desc::Descriptor* e : effects) {
    if (blocks::enum_of(e->items, "GEfk") != "Chrm") return std::nullopt;
    Json params = Json::object();
    for (const desc::Item& it : e->items) {
      const std::string& k = it.key.bytes;
      // Both are read outside this loop. The flat form that gallery_item writes has no GELv, which
      // then counts as visible.
      if (k == "GEfk" || k == "GELv") continue;
      const auto* i = it.value.as<desc::val::Integer>();
      if ((k != "Dtl " && k != "Smth") || !i) return std::nullopt;
      params[k == "Dtl " ? "detail" : "smoothness"] = i->v;
    }
    const desc::Value* lv = find(e->items, "GELv");
    const auto* vis = lv ? lv->as<desc::val::Boolean>() : nullptr;
    list.push_back(
        Json{{"filter", "chrome"}, {"params", std::move(params)}, {"visible", vis ? vis->v : true}});
  }
  Json p{{"effects", std::move(list)}};
  for (const auto& [key, name] : {std::pair{"FrgC", "foreground"}, std::pair{"BckC", "background"}}) {
    // Colours are optional: a missing or incomplete one is left out, and gallery_item then writes
    // its default.
    const desc::Descriptor* c = object_of(find(item.items, key));
    if (!c) continue;
    const auto r = px(c->items, "Rd  "), g = px(c->items, "Grn "), b = px(c->items, "Bl  ");
    if (!r || !g || !b) continue;
    // Brings 0 to 255 down to 0 to 1, so 51 becomes 0.2. The fourth value is fixed at 1.0, and
    // colour_rgbc reads just the first three.
    const auto unit = [](double v) { return std::clamp(v / 255.0, 0.0, 1.0); };
    p[name] = Json::array({unit(*r), unit(*g), unit(*b), 1.0});
  }
  return p;
}

}  // namespace

// Also used for percentages and colour components; the unit is not checked here. Non-finite
// numbers count as missing, which keeps them out of the JSON.
std::optional<double> px(Items items, std::string_view key) {
  const auto v = blocks::num(find(items, key));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// List entries that are not objects are skipped; each object gives one filter, at worst an
// unsupported one, and the order is kept.
FilterStack filter_stack(const desc::Descriptor& d) {
  FilterStack out;
  if (const desc::Value* list = find(d.items, "filterFXList"))
    if (const auto* l = list->as<desc::val::List>())
      for (const desc::Value& e : l->values)
        if (const auto* o = e.as<desc::val::Object>()) out.filters.push_back(filter_from_item(o->d));
  // A flag that is missing or not boolean takes its default: stack and mask on, mask not linked.
  const auto flag = [&](std::string_view key, bool def) {
    const desc::Value* v = find(d.items, key);
    const auto* b = v ? v->as<desc::val::Boolean>() : nullptr;
    return b ? b->v : def;
  };
  out.enabled = flag("enab", true);
  out.mask_enabled = flag("filterMaskEnable", true);
  out.mask_linked = flag("filterMaskLinked", false);
  return out;
}

// A filter that cannot be written is left out with a warning while the others keep their order, so
// the list may be shorter than the stack.
desc::Descriptor filter_fx(const FilterStack& stack, std::string_view layer_name,
                           std::vector<std::string>& warnings) {
  desc::val::List list;
  for (const doc::SmartFilter& f : stack.filters) {
    auto it = item_for_filter(f);
    if (it)
      list.values.push_back(object(std::move(*it)));
    else
      warnings.push_back(fmt::format("layer \"{}\": smart filter {} was not written to PSD: {}", layer_name,
                                     f.command, it.error()));
  }
  return make_desc("filterFXStyle")
      .with("enab", boolean(stack.enabled))
      .with("validAtPosition", boolean(true))
      .with("filterMaskEnable", boolean(stack.mask_enabled))
      .with("filterMaskLinked", boolean(stack.mask_linked))
      .with("filterMaskExtendWithWhite", boolean(true))
      .with("filterFXList", std::move(list));
}

// Commands with a writer of their own are tested first, and the rest are looked up in the table.
std::expected<desc::Descriptor, std::string> item_for_filter(const doc::SmartFilter& f) {
  if (f.command == "filter.cameraRaw") return camera_raw::export_item(f);
  if (f.command == "filter.filterGallery") return gallery_item(f);
  if (f.command == "filter.distort.displace") return displace_item(f);
  if (f.command == "psd.unsupportedFilter") return kept_item(f);
  for (const PsFilter& row : PS_FILTERS)
    if (row.command == f.command) return table_item(row, f);
  return std::unexpected(std::string("this filter has no PSD equivalent"));
}

// Has no error result: what is not understood comes back through unsupported. Blending and
// visibility are read first so that each of the paths below can carry them.
doc::SmartFilter filter_from_item(const desc::Descriptor& d) {
  doc::SmartFilter f;
  f.params = doc::text_styles::JsonBox::object();
  if (const desc::Descriptor* bo = object_of(find(d.items, "blendOptions"))) {
    const auto o = blocks::num(find(bo->items, "Opct"));
    // Opct is a percentage: 50 becomes 0.5, and 120 is clamped to 1. A missing or non-finite value
    // means fully opaque.
    f.opacity = o && std::isfinite(*o) ? static_cast<float>(std::clamp(*o / 100.0, 0.0, 1.0)) : 1.0f;
    if (const auto md = blocks::enum_of(bo->items, "Md  "))
      f.blend = effects_map::blend_from_id(*md).value_or(BlendMode::Normal);
  }
  if (const desc::Value* e = find(d.items, "enab"))
    if (const auto* b = e->as<desc::val::Boolean>()) f.visible = b->v;
  const desc::Descriptor* settings = object_of(find(d.items, "Fltr"));
  const std::int32_t id = integer_item(d.items, "filterID").value_or(0);
  std::string cls;
  // The class of the settings decides. Without settings, filterID is matched against the table,
  // and an id that is not there leaves the item unsupported.
  if (settings) {
    cls = base::utf8_lossy(settings->class_id.bytes);
  } else {
    for (const PsFilter& row : PS_FILTERS)
      if (row.id == id) cls = row.key;
    if (cls.empty()) return unsupported(d, id, f);
  }
  if (cls == "Adobe Camera Raw Filter") {
    if (auto raw = camera_raw::import_item(d)) {
      // The imported filter replaces f, so the blending read above has to be copied onto it.
      raw->blend = f.blend, raw->opacity = f.opacity, raw->visible = f.visible;
      return std::move(*raw);
    }
    return unsupported(d, id, f);
  }
  if (cls == "adaptCorrect") {
    // table_item can write this filter only without settings, so an item that has some is kept as
    // bytes.
    if (settings) return unsupported(d, id, f);
    f.command = "image.adjustments.shadowsHighlights";
    return f;
  }
  // From here on the readers need settings: a known filterID alone, such as that of Gaussian Blur,
  // is not enough.
  if (!settings) return unsupported(d, id, f);
  // Stays empty for an unknown class as well as for refused settings, so one test below handles
  // both. A command set in the meantime does no harm, as unsupported replaces it.
  std::optional<Json> params;
  if (cls == "Dspl") {
    params = displace_params(d, settings->items);
    f.command = "filter.distort.displace";
  } else if (cls == "GEfc") {
    params = gallery_params(d, settings->items);
    f.command = "filter.filterGallery";
  } else {
    for (const PsFilter& row : PS_FILTERS)
      if (row.key == cls && cls != "adaptCorrect") {
        params = table_params(cls, settings->items);
        f.command = std::string(row.command);
      }
  }
  if (!params) return unsupported(d, id, f);
  f.params = doc::text_styles::JsonBox(std::move(*params));
  return f;
}

// ---- Levels and Curves ----

std::optional<std::vector<const desc::Descriptor*>> adjustment_list(Items items) {
  // An empty list is valid, but one entry that is not an object refuses them all. The pointers
  // look into items, so the descriptor must stay alive while they are used.
  const desc::Value* v = find(items, "Adjs");
  const auto* l = v ? v->as<desc::val::List>() : nullptr;
  if (!l) return std::nullopt;
  std::vector<const desc::Descriptor*> out;
  for (const desc::Value& e : l->values) {
    const auto* o = e.as<desc::val::Object>();
    if (!o) return std::nullopt;
    out.push_back(&o->d);
  }
  return out;
}

std::optional<std::string> channel_key(Items items) {
  // An empty string means the composite channel and nullopt an unreadable one, so callers must
  // test the optional before calling empty(). Just the first item of the reference is looked at.
  const desc::Value* v = find(items, "Chnl");
  const auto* r = v ? v->as<desc::val::Reference>() : nullptr;
  if (!r || r->items.empty()) return std::nullopt;
  const auto* e = std::get_if<desc::ref::Enumerated>(&r->items.front());
  if (!e) return std::nullopt;
  const std::string& c = e->value.bytes;
  if (c == "Cmps") return std::string();
  if (c == "Rd  ") return std::string("red");
  if (c == "Grn ") return std::string("green");
  if (c == "Bl  ") return std::string("blue");
  return std::nullopt;
}

// Builds a list with at most one entry per channel, composite first. Composite settings lie at the
// top level of params, the others under red, green and blue. For Levels, a lone gamma of 1.2 gives
// one Cmps entry with Inpt 0 and 255, Gmm 1.2 and no Otpt.
std::expected<desc::Value, std::string> adjustments(const Json& params, int kind) {
  if (!params.is_object()) return std::unexpected(std::string("parameters are not an object"));
  static constexpr std::string_view LEVELS[] = {"inBlack",  "inWhite", "gamma", "outBlack",
                                                "outWhite", "red",     "green", "blue"};
  static constexpr std::string_view CURVES[] = {"points", "red", "green", "blue", "pencil"};
  const std::span<const std::string_view> allowed =
      kind == 0 ? std::span<const std::string_view>(LEVELS) : CURVES;
  for (const auto& [key, value] : params.items())  // nlohmann keeps keys sorted
    if (!ignored_key(key) && std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return std::unexpected(fmt::format("setting `{}` has no PSD equivalent", key));
  static constexpr std::pair<std::string_view, std::string_view> CHANNELS[] = {
      {"", "Cmps"}, {"red", "Rd  "}, {"green", "Grn "}, {"blue", "Bl  "}};
  // One flag covers the composite and the colour curves alike.
  const bool pencil = flag_of(params, "pencil");
  desc::val::List out;
  for (const auto& [key, code] : CHANNELS) {
    const Json* value = &params;
    if (!key.empty()) {
      const auto it = params.find(key);
      if (it == params.end()) continue;
      value = &*it;
    }
    desc::val::Reference ref;
    desc::Class cls{desc::UnicodeString::new_nul(""), desc::Id::code("Chnl")};
    ref.items.push_back(desc::ref::Enumerated{cls, desc::Id::code("Chnl"), desc::Id::code(code)});
    desc::Descriptor a = make_desc(kind == 0 ? "LvlA" : "CrvA").with("Chnl", std::move(ref));
    if (kind == 0) {
      static constexpr std::string_view MEMBERS[] = {"inBlack", "inWhite", "gamma", "outBlack", "outWhite"};
      // Without a member of its own the composite is left out, so Levels that change just red give
      // a single entry.
      if (key.empty() && std::none_of(std::begin(MEMBERS), std::end(MEMBERS),
                                      [&](std::string_view m) { return params.contains(m); }))
        continue;
      // Stands in for a channel value that is not an object, which is then written with default
      // levels. It has to outlive v, which may refer to it.
      const Json none = Json::object();
      const Json& v = value->is_object() ? *value : none;
      const auto level = [&](std::string_view m, double def) { return lng(integer_or(v, m, def)); };
      a = std::move(a)
              .with("Inpt", desc::val::List{{level("inBlack", 0), level("inWhite", 255)}})
              .with("Gmm ", dbl(number_or(v, "gamma", 1.0)));
      // The output range is optional but written as a pair: outBlack 10 alone gives 10 and 255.
      if (v.contains("outBlack") || v.contains("outWhite"))
        a = std::move(a).with("Otpt", desc::val::List{{level("outBlack", 0), level("outWhite", 255)}});
    } else {
      const Json* points = value;
      if (key.empty()) {
        const auto it = params.find("points");
        if (it == params.end()) continue;
        points = &*it;
      }
      // A value that is not an array skips its channel, whereas a bad entry inside an array fails
      // the filter.
      if (!points->is_array()) continue;
      if (pencil) {
        // A pencil curve is a table with one output for each input level from 0 to 255, so another
        // length is refused. Outputs are rounded and clamped: 12.6 becomes 13 and 300 becomes 255.
        if (points->size() != 256)
          return std::unexpected(std::string("a pencil-drawn curve is not 256 output levels"));
        desc::val::List levels;
        for (const Json& n : *points) {
          if (!n.is_number() || !std::isfinite(n.get<double>()))
            return std::unexpected(std::string("a pencil-drawn curve is not 256 output levels"));
          levels.values.push_back(
              lng(static_cast<std::int32_t>(std::clamp(std::round(n.get<double>()), 0.0, 255.0))));
        }
        a = std::move(a).with("Mpng", std::move(levels));
      } else {
        // Points keep their order and fractions; numbers after the second in a point are ignored.
        desc::val::List pts;
        for (const Json& pt : *points) {
          if (!pt.is_array() || pt.size() < 2 || !pt[0].is_number() || !pt[1].is_number() ||
              !std::isfinite(pt[0].get<double>()) || !std::isfinite(pt[1].get<double>()))
            return std::unexpected(std::string("a curve point is not [input, output]"));
          pts.values.push_back(object(make_desc("Pnt ")
                                          .with("Hrzn", dbl(pt[0].get<double>()))
                                          .with("Vrtc", dbl(pt[1].get<double>()))));
        }
        a = std::move(a).with("Crv ", std::move(pts));
      }
    }
    out.values.push_back(object(std::move(a)));
  }
  return desc::Value(std::move(out));
}

// An unreadable channel refuses the filter, but a missing or malformed pair or gamma is just left
// out of the parameters, where adjustments treats it as not given.
std::optional<Json> levels_params(Items items) {
  const auto list = adjustment_list(items);
  if (!list) return std::nullopt;
  Json out = Json::object();
  for (const desc::Descriptor* a : *list) {
    const auto key = channel_key(a->items);
    if (!key) return std::nullopt;
    Json m = Json::object();
    const auto pair = [&](std::string_view k, const char* lo, const char* hi) {
      const desc::Value* v = find(a->items, k);
      const auto* l = v ? v->as<desc::val::List>() : nullptr;
      if (!l || l->values.size() != 2) return;
      const auto* x = l->values[0].as<desc::val::Integer>();
      const auto* y = l->values[1].as<desc::val::Integer>();
      if (!x || !y) return;
      m[lo] = x->v, m[hi] = y->v;
    };
    pair("Inpt", "inBlack", "inWhite");
    if (const auto g = px(a->items, "Gmm ")) m["gamma"] = *g;
    pair("Otpt", "outBlack", "outWhite");
    // Composite members go to the top level, where adjustments looks for them, and a colour
    // channel becomes an object: Inpt 10 and 240 for red gives red with inBlack 10 and inWhite
    // 240.
    if (key->empty())
      for (auto& [k, v] : m.items()) out[k] = v;
    else
      out[*key] = std::move(m);
  }
  return out;
}

std::optional<Json> curves_params(Items items) {
  const auto list = adjustment_list(items);
  if (!list) return std::nullopt;
  Json out = Json::object();
  for (const desc::Descriptor* a : *list) {
    const auto key = channel_key(a->items);
    if (!key) return std::nullopt;
    const std::string name = key->empty() ? "points" : *key;
    const desc::Value* mp = find(a->items, "Mpng");
    // Mpng is tried before Crv and wins when both are lists. Its levels become a plain array, and
    // pencil tells adjustments to take them as a table, not as points.
    if (const auto* l = mp ? mp->as<desc::val::List>() : nullptr) {
      if (l->values.size() != 256) return std::nullopt;
      Json levels = Json::array();
      for (const desc::Value& v : l->values) {
        const auto* i = v.as<desc::val::Integer>();
        if (!i) return std::nullopt;
        levels.push_back(std::clamp(i->v, 0, 255));
      }
      out[name] = std::move(levels);
      out["pencil"] = true;
      continue;
    }
    const desc::Value* cv = find(a->items, "Crv ");
    const auto* l = cv ? cv->as<desc::val::List>() : nullptr;
    // A missing point list or one bad point refuses all the curves, since dropping a point would
    // change a curve's shape.
    if (!l) return std::nullopt;
    Json points = Json::array();
    for (const desc::Value& v : l->values) {
      const auto* o = v.as<desc::val::Object>();
      if (!o) return std::nullopt;
      const auto x = px(o->d.items, "Hrzn"), y = px(o->d.items, "Vrtc");
      if (!x || !y) return std::nullopt;
      points.push_back(Json::array({*x, *y}));
    }
    out[name] = std::move(points);
  }
  return out;
}

// Two scales meet here: component is already 0 to 255, while a given colour is 0 to 1 per channel
// and is multiplied by 255. Without a colour, component fills all three channels, so 0.0 gives
// black.
std::expected<desc::Value, std::string> colour_rgbc(const Json* colour, double component) {
  double c[3] = {component, component, component};
  if (colour) {
    const auto hex = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      return -1;
    };
    double unit[3];
    bool ok = false;
    if (colour->is_array() && colour->size() >= 3 &&
        std::all_of(colour->begin(), colour->begin() + 3, [](const Json& v) { return v.is_number(); })) {
      for (int i = 0; i < 3; ++i) unit[i] = (*colour)[i].get<double>();
      ok = true;
    } else if (colour->is_string() && colour->get_ref<const std::string&>().size() == 7 &&
               colour->get_ref<const std::string&>()[0] == '#') {
      const std::string& s = colour->get_ref<const std::string&>();
      ok = true;
      for (int i = 0; i < 3; ++i) {
        // For #ff8000 the green digits are 8 and 0, giving 128 / 255 here and 128 after scaling. A
        // bad digit clears ok, so the meaningless unit value is not used.
        const int hi = hex(s[1 + 2 * i]), lo = hex(s[2 + 2 * i]);
        if (hi < 0 || lo < 0) ok = false;
        unit[i] = (hi * 16 + lo) / 255.0;
      }
    }
    if (!ok || !std::all_of(std::begin(unit), std::end(unit), [](double v) { return std::isfinite(v); }))
      return std::unexpected(std::string("a colour is not [r, g, b] or #rrggbb"));
    for (int i = 0; i < 3; ++i) c[i] = std::clamp(unit[i], 0.0, 1.0) * 255.0;
  }
  return rgbc(c[0], c[1], c[2]);
}

// ---- Displace ----

namespace displace {

std::expected<desc::Descriptor, std::string> template_item(const Json& params) {
  const auto it = params.is_object() ? params.find("__displacePsd") : params.end();
  if (it == params.end())
    return std::unexpected(std::string("a Displace map from a file or document is not written to PSD"));
  if (!it->is_string()) return std::unexpected(std::string("the Displace PSD data must be hex text"));
  const std::string& text = it->get_ref<const std::string&>();
  // Tested before decoding, to bound memory. This many digits make 0x8100000 bytes: room for the
  // largest map fltr_map takes, two planes of 0x4000000 bytes each, and 1 MiB for the rest.
  if (text.size() > 0x10200000) return std::unexpected(std::string("the Displace PSD data is too large"));
  const auto bytes = from_hex(text);
  if (!bytes) return std::unexpected(std::string("the Displace PSD data is not valid hex"));
  auto d = desc::Descriptor::from_bytes(*bytes);
  if (!d)
    return std::unexpected(fmt::format("the Displace PSD data is unreadable ({})", d.error().message()));
  // The hex comes from the parameters and could decode to some other descriptor, so class, id and
  // map are all tested; displace_item and embedded_map build on the result.
  if (d->class_id != desc::Id::string("filterFX") || integer_item(d->items, "filterID") != DISPLACE_ID ||
      !fltr_map(d->items))
    return std::unexpected(
        std::string("the Displace PSD data is not a Displace filter with an embedded map"));
  return std::move(*d);
}

// DspD holds height and width as little-endian 32-bit numbers, a 16-bit field that must be 3, then
// two planes of one byte per pixel. Height 2 and width 3 need 10 + 12 = 22 bytes, with planes at
// 10 and 16. The planes are views into items, so the descriptor must outlive the Map.
std::optional<Map> fltr_map(Items items) {
  const desc::Descriptor* s = object_of(find(items, "Fltr"));
  if (!s) return std::nullopt;
  const desc::Value* v = find(s->items, "DspD");
  const auto* raw = v ? v->as<desc::val::RawData>() : nullptr;
  // The ten header bytes must be there before le32 and field read them.
  if (!raw || raw->b.size() < 10) return std::nullopt;
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t{raw->b[at]} | std::uint32_t{raw->b[at + 1]} << 8 |
           std::uint32_t{raw->b[at + 2]} << 16 | std::uint32_t{raw->b[at + 3]} << 24;
  };
  const std::uint32_t height = le32(0), width = le32(4);
  // Multiplied in 64 bits, as 65536 by 65536 would wrap to 0 in 32. The cap on n is tested before
  // 10 + 2 * n, so that sum cannot overflow.
  const std::uint64_t n = std::uint64_t{height} * width;
  const unsigned field = raw->b[8] | raw->b[9] << 8;
  if (n < 1 || n > 0x4000000 || field != 3 || raw->b.size() < 10 + 2 * n) return std::nullopt;
  const std::span<const std::uint8_t> all(raw->b);
  return Map{all.subspan(10, n), all.subspan(10 + n, n), width, height};
}

std::optional<Image> embedded_map(const Json& params) {
  // map looks into this descriptor's bytes, so item has to stay alive until the pixels are copied.
  const auto item = template_item(params);
  if (!item) return std::nullopt;
  const auto map = fltr_map(item->items);
  if (!map) return std::nullopt;
  Image img;
  img.width = map->width, img.height = map->height;
  // Both planes have n bytes, so giving just the start of the second is in range. Equal planes
  // give a one-channel image; otherwise the second plane becomes channel two and channel three is
  // fixed at 0.5, so bytes 255 and 0 give 1, 0, 0.5.
  const bool same = std::equal(map->plane1.begin(), map->plane1.end(), map->plane2.begin());
  img.channels = same ? 1 : 3;
  img.data.reserve(map->plane1.size() * img.channels);
  for (std::size_t i = 0; i < map->plane1.size(); ++i) {
    img.data.push_back(map->plane1[i] / 255.0f);
    if (!same) {
      img.data.push_back(map->plane2[i] / 255.0f);
      img.data.push_back(0.5f);
    }
  }
  return img;
}

}  // namespace displace

}  // namespace ostrel::io::smart_map
