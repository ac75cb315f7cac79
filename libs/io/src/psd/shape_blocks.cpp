// Shape layers in Photoshop's blocks: the outline in 'vsms'/'vmsk', the fill in 'vscg', the stroke
// and the fill switch in 'vstk', the live shape in 'vogk'. A block still describing the shape is
// written back byte for byte; only what changed is written anew.

#include <algorithm>
#include <cmath>

#include "psd/blocks.hpp"
#include "psd/fill_blocks.hpp"
#include "psd/vector_map.hpp"

namespace ostrel::io::vector_map {
namespace {

namespace d = psd::descriptor;
using doc::vector::LineCap;
using doc::vector::LineJoin;
using doc::vector::ShapeStroke;
using doc::vector::StrokeAlign;

// The paint a stroke keeps when its own content is absent or does not read, and the fill written
// for a shape that has none and no fill block either.
doc::Fill black() {
  return doc::Fill(color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1});
}

// Gives the first block with the key as a pointer into the list, so adding to or erasing from the
// list may leave it dangling. shape_blocks therefore finishes with each pointer before it appends.
Block* find_block_mut(std::vector<Block>& list, std::string_view key) {
  for (Block& b : list)
    if (std::equal(key.begin(), key.end(), b.key.begin())) return &b;
  return nullptr;
}
// Reads four characters without checking the length, so the key passed must have at least four.
std::array<std::uint8_t, 4> key_of(std::string_view k) {
  return {std::uint8_t(k[0]), std::uint8_t(k[1]), std::uint8_t(k[2]), std::uint8_t(k[3])};
}

// None when the descriptor does not read; callers treat that as an absent or outdated block rather
// than as an error.
std::optional<d::Descriptor> versioned(std::span<const std::uint8_t> data) {
  psd::Reader r(data);
  auto v = d::VersionedDescriptor::read(r);
  if (!v) return std::nullopt;
  return std::move(v->descriptor);
}

Bytes versioned_bytes(d::Descriptor desc) {
  return d::VersionedDescriptor{16, std::move(desc)}.to_bytes();
}

// The default stands in both for a missing key and for a value that is not a boolean.
bool flag(const d::Descriptor& desc, std::string_view key, bool def) {
  const d::Value* v = blocks::find(desc.items, key);
  const auto* b = v ? v->as<d::val::Boolean>() : nullptr;
  return b ? b->v : def;
}

// Two absent strokes are equal, an absent and a present one are not. Numbers are compared exactly,
// so a stroke read from a block equals the shape's only if both were converted at the same
// resolution.
bool same_stroke(const std::optional<ShapeStroke>& a, const std::optional<ShapeStroke>& b) {
  if (!a || !b) return !a && !b;
  return a->width == b->width && a->opacity == b->opacity && a->miter_limit == b->miter_limit &&
         a->dash_offset == b->dash_offset && a->paint == b->paint && a->align == b->align &&
         a->cap == b->cap && a->join == b->join && a->dashes == b->dashes;
}

}  // namespace

// The first four bytes name the kind of fill and the versioned descriptor follows them; fewer than
// four bytes give none.
std::optional<doc::Fill> fill_from_vscg(std::span<const std::uint8_t> data) {
  if (data.size() < 4) return std::nullopt;
  const std::string key(data.begin(), data.begin() + 4);
  const auto desc = versioned(data.subspan(4));
  if (!desc) return std::nullopt;
  return blocks::fill_from_desc(key, *desc);
}

Bytes vscg_bytes(const doc::Fill& fill) {
  auto [key, desc] = blocks::fill_to_desc(fill);
  Bytes out(key.begin(), key.end());
  const Bytes body = versioned_bytes(std::move(desc));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A block counts only if its fill parses. One with a fill key but unreadable data is passed over
// and the search goes on.
bool has_fill_block(const std::vector<Block>& list) {
  for (const Block& b : list) {
    const std::string key(b.key.begin(), b.key.end());
    if ((key == "GdFl" || key == "PtFl" || key == "SoCo") && blocks::parse_fill(key, b.data)) return true;
    if (key == "vscg" && fill_from_vscg(b.data)) return true;
  }
  return false;
}

// The outer optional is empty when the descriptor does not read. The inner one is empty when the
// block reads but its stroke is switched off; the fill switch is still returned then.
std::optional<std::pair<std::optional<ShapeStroke>, bool>> parse_vstk(std::span<const std::uint8_t> data,
                                                                      double resolution) {
  const auto desc = versioned(data);
  if (!desc) return std::nullopt;
  // The defaults differ: a block that says nothing of either switch leaves the fill on and gives
  // no stroke.
  const bool fill_enabled = flag(*desc, "fillEnabled", true);
  if (!flag(*desc, "strokeEnabled", false)) return std::pair{std::optional<ShapeStroke>{}, fill_enabled};
  const auto& items = desc->items;
  ShapeStroke s;
  const auto e = [&](std::string_view key) { return blocks::enum_of(items, key).value_or(""); };
  const std::string cap = e("strokeStyleLineCapType"), join = e("strokeStyleLineJoinType"),
                    align = e("strokeStyleLineAlignment");
  // An unknown or missing name falls to the last choice of each chain: butt cap, miter join,
  // centered alignment.
  s.cap = cap == "strokeStyleSquareCap"  ? LineCap::Square
          : cap == "strokeStyleRoundCap" ? LineCap::Round
                                         : LineCap::Butt;
  s.join = join == "strokeStyleBevelJoin"   ? LineJoin::Bevel
           : join == "strokeStyleRoundJoin" ? LineJoin::Round
                                            : LineJoin::Miter;
  s.align = align == "strokeStyleAlignOutside"  ? StrokeAlign::Outside
            : align == "strokeStyleAlignInside" ? StrokeAlign::Inside
                                                : StrokeAlign::Center;
  // Entries that are not numbers are skipped, so the dash list can come out shorter than the
  // stored one.
  if (const d::Value* v = blocks::find(items, "strokeStyleLineDashSet"))
    if (const auto* l = v->as<d::val::List>())
      for (const d::Value& x : l->values)
        if (const auto n = blocks::num(&x)) s.dashes.push_back(static_cast<float>(*n));
  s.paint = black();
  if (const d::Descriptor* content = blocks::object_of(blocks::find(items, "strokeStyleContent"))) {
    const std::string& cls = content->class_id.bytes;
    std::string key = cls == "solidColorLayer" ? "SoCo"
                      : cls == "gradientLayer" ? "GdFl"
                      : cls == "patternLayer"  ? "PtFl"
                                               : "";
    // With an unknown class the kind is told from the items: a color makes it solid, a gradient
    // makes it a gradient, and anything else is tried as a pattern. If that fails to parse, the
    // black set above stays.
    if (key.empty())
      key = blocks::find(content->items, "Clr ")   ? "SoCo"
            : blocks::find(content->items, "Grad") ? "GdFl"
                                                   : "PtFl";
    if (auto f = blocks::fill_from_desc(key, *content)) s.paint = std::move(*f);
  }
  s.width = 1;
  // Millimeters and points become pixels through the resolution: 12 points at 300 per inch give 12
  // * 300 / 72 = 50. A number in any other unit is taken as it stands, and a missing or unreadable
  // width leaves 1.
  if (const d::Value* w = blocks::find(items, "strokeStyleLineWidth")) {
    const auto* u = w->as<d::val::UnitFloat>();
    if (u && std::equal(u->unit.begin(), u->unit.end(), "#Mlm"))
      s.width = static_cast<float>(u->v * resolution / 25.4);
    else if (u && std::equal(u->unit.begin(), u->unit.end(), "#Pnt"))
      s.width = static_cast<float>(u->v * resolution / 72.0);
    else if (const auto n = blocks::num(w))
      s.width = static_cast<float>(*n);
  }
  // Stored as a percentage and held as a fraction: 50 becomes 0.5, and a missing value means fully
  // opaque.
  s.opacity = static_cast<float>(blocks::num(blocks::find(items, "strokeStyleOpacity")).value_or(100) / 100);
  s.miter_limit = static_cast<float>(blocks::num(blocks::find(items, "strokeStyleMiterLimit")).value_or(100));
  s.dash_offset =
      static_cast<float>(blocks::num(blocks::find(items, "strokeStyleLineDashOffset")).value_or(0));
  return std::pair{std::optional<ShapeStroke>(std::move(s)), fill_enabled};
}

// Without a stroke the block is still complete: it carries the settings of a default ShapeStroke
// with strokeEnabled false, which parse_vstk reads back as no stroke.
Bytes vstk_bytes(const std::optional<ShapeStroke>& stroke, bool fill_enabled, double resolution) {
  const ShapeStroke s = stroke.value_or(ShapeStroke{});
  const char* cap = s.cap == LineCap::Round    ? "strokeStyleRoundCap"
                    : s.cap == LineCap::Square ? "strokeStyleSquareCap"
                                               : "strokeStyleButtCap";
  const char* join = s.join == LineJoin::Round   ? "strokeStyleRoundJoin"
                     : s.join == LineJoin::Bevel ? "strokeStyleBevelJoin"
                                                 : "strokeStyleMiterJoin";
  const char* align = s.align == StrokeAlign::Inside    ? "strokeStyleAlignInside"
                      : s.align == StrokeAlign::Outside ? "strokeStyleAlignOutside"
                                                        : "strokeStyleAlignCenter";
  d::val::List dashes;
  for (float v : s.dashes) dashes.values.push_back(blocks::unit("#Nne", v));
  auto [key, content] = blocks::fill_to_desc(s.paint);
  // These class names are the ones parse_vstk maps back to the fill keys, so the two lists must
  // change together.
  content.class_id = d::Id::make(key == "SoCo"   ? "solidColorLayer"
                                 : key == "GdFl" ? "gradientLayer"
                                                 : "patternLayer");
  d::Descriptor desc = blocks::make_desc("strokeStyle");
  desc = std::move(desc)
             .with("strokeStyleVersion", blocks::lng(2))
             .with("strokeEnabled", blocks::boolean(stroke.has_value()))
             .with("fillEnabled", blocks::boolean(fill_enabled))
             .with("strokeStyleLineWidth", blocks::unit("#Pxl", s.width))
             .with("strokeStyleLineDashOffset", blocks::unit("#Pnt", s.dash_offset))
             .with("strokeStyleMiterLimit", blocks::dbl(s.miter_limit))
             .with("strokeStyleLineCapType", blocks::enumerated("strokeStyleLineCapType", cap))
             .with("strokeStyleLineJoinType", blocks::enumerated("strokeStyleLineJoinType", join))
             .with("strokeStyleLineAlignment", blocks::enumerated("strokeStyleLineAlignment", align))
             .with("strokeStyleScaleLock", blocks::boolean(false))
             .with("strokeStyleStrokeAdjust", blocks::boolean(false))
             .with("strokeStyleLineDashSet", std::move(dashes))
             .with("strokeStyleBlendMode", blocks::enumerated("BlnM", "Nrml"))
             .with("strokeStyleOpacity", blocks::unit("#Prc", s.opacity * 100.0))
             .with("strokeStyleContent", blocks::object(std::move(content)))
             .with("strokeStyleResolution", blocks::dbl(resolution));
  return versioned_bytes(std::move(desc));
}

// A path, fill or stroke whose block is missing or does not read keeps the value the shape came
// with.
void shape_from_blocks(doc::vector::ShapeLayer& shape, const BlockLookup& lookup, std::uint32_t width,
                       std::uint32_t height, double resolution) {
  auto outline = lookup("vsms");
  if (!outline) outline = lookup("vmsk");
  if (outline)
    if (auto read = path_from_vmsk(*outline, width, height)) shape.path = std::move(read->first);
  if (const auto vscg = lookup("vscg"))
    if (auto fill = fill_from_vscg(*vscg)) shape.fill = std::move(*fill);
  // This must follow the fill from 'vscg': a switched-off fill is dropped here, and reading 'vscg'
  // afterwards would bring it back.
  if (const auto vstk = lookup("vstk"))
    if (auto read = parse_vstk(*vstk, resolution)) {
      shape.stroke = std::move(read->first);
      if (!read->second) shape.fill.reset();
    }
  // Unlike the values above, the live shape is always overwritten: no block, or one that does not
  // read, clears it.
  const auto vogk = lookup("vogk");
  shape.live = vogk ? live_from_vogk(*vogk) : std::nullopt;
}

// Each block is read back and compared with the shape, and is replaced only where the two differ.
// The fill step comes before the stroke step because the latter asks whether the list holds a
// readable fill, which the former may just have added.
void shape_blocks(const doc::vector::ShapeLayer& shape, std::vector<Block>& list, std::uint32_t width,
                  std::uint32_t height, double resolution) {
  const auto matches = [&](std::span<const std::uint8_t> data) {
    const auto read = path_from_vmsk(data, width, height);
    return read && same_path(read->first, shape.path);
  };
  // The same preference as in shape_from_blocks, so the block brought up to date is the one a
  // reader takes the path from.
  Block* outline = find_block_mut(list, "vsms");
  if (!outline) outline = find_block_mut(list, "vmsk");
  if (!outline || !matches(outline->data)) {
    // Raw bytes kept with the shape are preferred if they still describe its path; otherwise the
    // path is encoded anew.
    Bytes data =
        shape.psd_raw && matches(*shape.psd_raw) ? *shape.psd_raw : vmsk_bytes(shape.path, 0, width, height);
    if (outline)
      outline->data = std::move(data);
    else
      list.push_back(Block{key_of("vmsk"), std::move(data)});
  }

  // Turns false only for a shape without a fill whose list has blocks with fill keys, none of
  // which parses.
  bool readable_fill = true;
  if (shape.fill) {
    // An unreadable block yields an empty optional, which differs from the shape's fill, so it is
    // rewritten too.
    if (Block* vscg = find_block_mut(list, "vscg"))
      if (fill_from_vscg(vscg->data) != shape.fill) vscg->data = vscg_bytes(*shape.fill);
  } else if (std::none_of(list.begin(), list.end(), [](const Block& b) {
               const std::string k(b.key.begin(), b.key.end());
               return k == "GdFl" || k == "PtFl" || k == "SoCo" || k == "vscg";
             })) {
    // Gives the list a fill for the stroke block below to switch off, which is how a shape without
    // a fill is stored.
    list.push_back(Block{key_of("vscg"), vscg_bytes(black())});
  } else {
    readable_fill = has_fill_block(list);
  }

  if (Block* vstk = find_block_mut(list, "vstk")) {
    const auto read = parse_vstk(vstk->data, resolution);
    // A filled shape needs the switch on, an unfilled one needs it off. If no fill block is
    // readable there is nothing to switch off, so a switch left on also agrees and the block keeps
    // its bytes.
    const bool agrees = read && same_stroke(read->first, shape.stroke) &&
                        (shape.fill ? read->second : (!read->second || !readable_fill));
    if (!agrees) vstk->data = vstk_bytes(shape.stroke, shape.fill.has_value(), resolution);
  } else if (shape.stroke || (!shape.fill && has_fill_block(list))) {
    list.push_back(Block{key_of("vstk"), vstk_bytes(shape.stroke, shape.fill.has_value(), resolution)});
  }

  const auto at =
      std::find_if(list.begin(), list.end(), [](const Block& b) { return b.key == key_of("vogk"); });
  if (at != list.end()) {
    const auto read = live_from_vogk(at->data);
    // A block that reads is removed once the shape is no longer live; one that does not read
    // stays, as it cannot be told to be outdated.
    if (read && !shape.live) {
      list.erase(at);
    } else if (shape.live && read != shape.live) {
      // If the live shape cannot be encoded, the old block goes, as it would describe a different
      // shape.
      if (auto bytes = vogk_bytes(*shape.live, resolution))
        at->data = std::move(*bytes);
      else
        list.erase(at);
    }
  } else if (shape.live) {
    if (auto bytes = vogk_bytes(*shape.live, resolution))
      list.push_back(Block{key_of("vogk"), std::move(*bytes)});
  }
}

}  // namespace ostrel::io::vector_map
