// Image Size, Canvas Size and Crop.
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// "Othr", which canvas_size_to writes for a custom colour, is deliberately no row here: a code
// without a row sends canvas_size_from to the separate colour item.
constexpr std::array<NamePair, 5> EXTENSION_COLORS = {{{"Bckg", "background"},
                                                       {"Frgd", "foreground"},
                                                       {"Wht ", "white"},
                                                       {"Blck", "black"},
                                                       {"Trns", "transparent"}}};

// The two alignment codes are held without padding, the form get_enum returns, so "Top" stands
// here where the export writes "Top ".
struct AnchorRow {
  std::string_view vertical;
  std::string_view horizontal;
  std::string_view anchor;
};
// All nine pairs of three vertical and three horizontal codes are listed, so a failed lookup means
// that one of the codes is unknown.
constexpr std::array<AnchorRow, 9> ANCHORS = {{{"Top", "Left", "topLeft"},
                                               {"Top", "Cntr", "top"},
                                               {"Top", "Rght", "topRight"},
                                               {"Cntr", "Left", "left"},
                                               {"Cntr", "Cntr", "center"},
                                               {"Cntr", "Rght", "right"},
                                               {"Bttm", "Left", "bottomLeft"},
                                               {"Bttm", "Cntr", "bottom"},
                                               {"Bttm", "Rght", "bottomRight"}}};

// A side of Image Size: whole pixels, or a percentage of the side.
struct Side {
  // At most one of the two is set. Both are empty when the descriptor has no such side.
  std::optional<double> pixels;
  std::optional<double> percent;
};

// Nothing when the side is there in a unit that cannot be expressed.
std::optional<Side> side(const Descriptor& desc, std::string_view key) {
  const d::Value* v = item(desc, key);
  if (!v) return Side{};
  // Pixels are rounded to whole numbers, while a percentage keeps its fraction.
  if (const auto* px = unit_float(v, "#Pxl")) return Side{std::round(px->v), std::nullopt};
  if (const auto* pc = unit_float(v, "#Prc")) return Side{std::nullopt, pc->v};
  return std::nullopt;
}

}  // namespace

FromResult image_size_from(const Descriptor& desc) {
  const auto w = side(desc, "Wdth");
  const auto h = side(desc, "Hght");
  if (!w || !h) return unmapped();
  Value p = Value::object();
  if (w->pixels) p["width"] = *w->pixels;
  if (h->pixels) p["height"] = *h->pixels;
  // The step has a single percentage, so 50 by 50 passes and 50 by 75 is unmapped. The small
  // tolerance absorbs floating-point noise.
  if (w->percent && h->percent && std::fabs(*w->percent - *h->percent) > 1e-9) return unmapped();
  // One side in percent scales both only with Constrain Proportions: without it the other side
  // keeps its size, which the engine's uniform percentage cannot say.
  const bool one_percent = (w->percent && !h->percent && !h->pixels) || (h->percent && !w->percent && !w->pixels);
  // A missing "CnsP" counts as not constrained. A width of 50 percent with no height therefore
  // maps only when the flag is there and true.
  if (one_percent && get_bool(desc, "CnsP") != true) return unmapped();
  // If both sides carry a percentage they are equal by now, within the tolerance, so either would
  // do.
  if (h->percent) {
    p["percent"] = *h->percent;
  } else if (w->percent) {
    p["percent"] = *w->percent;
  }
  if (auto r = get_num(desc, "Rslt")) p["resolution"] = *r;
  // Worked out before "resample" is added, because a step with nothing but a resolution needs the
  // special handling below.
  const bool only_resolution = p.contains("resolution") && !p.contains("width") && !p.contains("height") &&
                               !p.contains("percent");
  // With an interpolation, a lone resolution resamples the image and keeps the print size. Without
  // one the pixels stay as they are, which is spelled "none". An "Intr" that is not an enumerated
  // value counts as absent.
  if (const d::Value* intr = item(desc, "Intr"); intr && intr->as<d::val::Enumerated>()) {
    auto name = interpolation_of(trimmed(intr->as<d::val::Enumerated>()->value));
    if (!name) return unmapped();
    p["resample"] = *name;
    if (only_resolution) p["keepPrintSize"] = true;
  } else if (only_resolution) {
    p["resample"] = "none";
  }
  if (p.empty()) return unmapped();
  return step("image.imageSize", std::move(p));
}

std::optional<Descriptor> image_size_to(std::string_view, const Value& params) {
  Descriptor out = event_descriptor();
  if (!params.is_object()) return out;
  // The single percentage is written to both sides together with "CnsP", which image_size_from
  // reads back as one "percent".
  if (auto p = jnum(params, "percent")) {
    out = std::move(out).with("Wdth", unit("#Prc", *p)).with("Hght", unit("#Prc", *p)).with("CnsP", boolean(true));
  }
  if (auto w = jnum(params, "width")) out = std::move(out).with("Wdth", unit("#Pxl", *w));
  if (auto h = jnum(params, "height")) out = std::move(out).with("Hght", unit("#Pxl", *h));
  if (auto r = jnum(params, "resolution")) out = std::move(out).with("Rslt", unit("#Rsl", *r));
  // "none" is expressed by leaving "Intr" out; image_size_from restores it when the resolution is
  // the only setting. An interpolation name with no counterpart fails the export.
  if (auto resample = jstr(params, "resample"); resample && *resample != "none") {
    auto ps = lookup_back(*resample);
    if (!ps) return std::nullopt;
    out = std::move(out).with("Intr", enm("Intp", *ps));
  }
  return out;
}

FromResult canvas_size_from(const Descriptor& desc) {
  Value p = Value::object();
  // The first entry names std::pair so the compiler can deduce the element type of the list; the
  // bare braces after it have no type of their own.
  for (const auto& [key, json] : {std::pair{"Wdth", "width"}, {"Hght", "height"}}) {
    const d::Value* v = item(desc, key);
    if (!v) continue;
    const auto* px = unit_float(v, "#Pxl");
    // An absent side is skipped, but one in another unit makes the step unmapped.
    if (!px) return unmapped();
    p[json] = std::round(px->v);
  }
  if (auto relative = get_bool(desc, "Rltv")) p["relative"] = *relative;
  // A missing alignment means centred: "Hrzn" of "Left" with no "Vrtc" finds the row "left".
  const std::string vertical = get_enum(desc, "Vrtc").value_or("Cntr");
  const std::string horizontal = get_enum(desc, "Hrzn").value_or("Cntr");
  const AnchorRow* anchor = nullptr;
  for (const AnchorRow& a : ANCHORS) {
    if (a.vertical == vertical && a.horizontal == horizontal) anchor = &a;
  }
  if (!anchor) return unmapped();
  p["anchor"] = anchor->anchor;
  const d::Value* type = nullptr;
  for (const d::Item& it : desc.items) {
    if (it.key.kind == d::Id::Kind::String && it.key.bytes == "canvasExtensionColorType") {
      type = &it.value;
      break;
    }
  }
  // Without a usable type no extension colour is set, even if a colour item is present.
  if (const auto* e = type ? type->as<d::val::Enumerated>() : nullptr) {
    const std::string value = trimmed(e->value);
    const NamePair* row = nullptr;
    for (const NamePair& c : EXTENSION_COLORS) {
      if (rtrim(c.ps) == value) row = &c;
    }
    if (row) {
      p["extensionColor"] = row->engine;
    } else {
      // The code is none of the named colours, so the step depends on the explicit colour and is
      // unmapped when that cannot be read.
      const Descriptor* c = object_of(item(desc, "canvasExtensionColor"));
      auto hex = c ? color_hex(*c) : std::nullopt;
      if (!hex) return unmapped();
      p["extensionColor"] = *hex;
    }
  }
  return step("image.canvasSize", std::move(p));
}

std::optional<Descriptor> canvas_size_to(std::string_view, const Value& params) {
  const std::string anchor = jstr(params, "anchor").value_or("center");
  // The anchor is taken apart by its ends and not looked up: "topLeft" starts with "top" and ends
  // with "left". Text that fits neither test falls back to the centre on that axis.
  const std::string_view vertical = anchor.starts_with("top") ? "Top " : anchor.starts_with("bottom") ? "Bttm" : "Cntr";
  // Lower case is needed for the suffix test, since the side is capitalised in "topLeft" but not
  // in "left".
  std::string lower = anchor;
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  const std::string_view horizontal = lower.ends_with("left") ? "Left" : lower.ends_with("right") ? "Rght" : "Cntr";
  Descriptor out = event_descriptor();
  if (auto relative = jbool(params, "relative")) out = std::move(out).with("Rltv", boolean(*relative));
  if (auto w = jnum(params, "width")) out = std::move(out).with("Wdth", unit("#Pxl", *w));
  if (auto h = jnum(params, "height")) out = std::move(out).with("Hght", unit("#Pxl", *h));
  out = std::move(out).with("Hrzn", enm("HrzL", horizontal)).with("Vrtc", enm("VrtL", vertical));
  if (auto color = jstr(params, "extensionColor")) {
    const NamePair* row = nullptr;
    for (const NamePair& c : EXTENSION_COLORS) {
      if (c.engine == *color) row = &c;
    }
    // A named colour needs just its type code. Other text must parse as a colour and is written as
    // "Othr" plus the colour itself.
    if (row) {
      out = std::move(out).with("canvasExtensionColorType", enm("canvasExtensionColorType", row->ps));
    } else {
      auto c = color_desc(*color);
      if (!c) return std::nullopt;
      out = std::move(out)
                .with("canvasExtensionColorType", enm("canvasExtensionColorType", "Othr"))
                .with("canvasExtensionColor", obj(std::move(*c)));
    }
  }
  return out;
}

FromResult crop_from(const Descriptor& desc) {
  // An empty descriptor is still a valid crop, passed on without parameters. By contrast, an empty
  // "To  " rectangle is refused below.
  if (desc.items.empty()) return step("image.crop", Value::object());
  Value p = Value::object();
  if (const Descriptor* to = object_of(item(desc, "To  "))) {
    if (to->items.empty()) return unmapped();
    const auto top = get_num(*to, "Top ");
    const auto left = get_num(*to, "Left");
    const auto bottom = get_num(*to, "Btom");
    const auto right = get_num(*to, "Rght");
    if (!top || !left || !bottom || !right) return unmapped();
    // Edges relative to the canvas need its size, which only playback knows.
    for (std::string_view edge : {"Top ", "Left", "Btom", "Rght"}) {
      // get_num yields the number whatever the percent unit says, so the unit has to be checked
      // separately.
      if (unit_float(item(*to, edge), "#Prc")) return unmapped();
    }
    p["x"] = std::round(*left);
    p["y"] = std::round(*top);
    // The size is rounded from the exact edges, not from rounded ones: left 10.4 and right 20.6
    // give x 10 and width 10, where rounding the edges first would give 11.
    p["width"] = std::round(*right - *left);
    p["height"] = std::round(*bottom - *top);
  }
  if (auto angle = get_num(desc, "Angl")) p["angle"] = *angle;
  if (auto del = get_bool(desc, "Dlt ")) p["deleteCroppedPixels"] = *del;
  return step("image.crop", std::move(p));
}

std::optional<Descriptor> crop_to(std::string_view, const Value& params) {
  Descriptor out = event_descriptor();
  const auto x = jnum(params, "x");
  const auto y = jnum(params, "y");
  const auto w = jnum(params, "width");
  const auto h = jnum(params, "height");
  // The rectangle is written only when all four numbers are there; a partial one is left out
  // without failing the export. The far edges are sums: x 10 and width 200 put "Rght" at 210.
  if (x && y && w && h) {
    out = std::move(out).with("To  ", obj(object("Rctn")
                                              .with("Top ", unit("#Pxl", *y))
                                              .with("Left", unit("#Pxl", *x))
                                              .with("Btom", unit("#Pxl", *y + *h))
                                              .with("Rght", unit("#Pxl", *x + *w))));
  }
  if (auto angle = jnum(params, "angle")) out = std::move(out).with("Angl", unit("#Ang", *angle));
  if (auto del = jbool(params, "deleteCroppedPixels")) out = std::move(out).with("Dlt ", boolean(*del));
  return out;
}

}  // namespace ostrel::cmds::atn_cmds
