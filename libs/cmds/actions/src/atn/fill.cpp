// Fill: Edit > Fill, or a click of the Paint Bucket when the step holds the click point.
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Codes keep their padding because fill_to writes them as they stand; fill_from strips it before
// comparing. Both directions use these rows, so a code or a name must stay unique in its column.
constexpr std::array<NamePair, 8> CONTENTS = {{
    {"FrgC", "foreground"},
    {"BckC", "background"},
    {"Wht ", "white"},
    {"Blck", "black"},
    {"Gry ", "gray"},
    {"Clr ", "color"},
    {"HstS", "history"},
    {"contentAware", "contentAware"},
}};

// Returns -1 for a character that is no hex digit, which callers must test before doing
// arithmetic. For example, 'b' gives 1 + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bucket's colour as channels 0..255; nothing when there is none to write, and a failure (the
// outer nothing) when the colour is not opaque or out of range.
std::optional<std::optional<std::array<double, 3>>> bucket_color(const Value& params) {
  using Rgb = std::array<double, 3>;
  const Value* c = member(params, "color");
  // The inner nothing is not an error: bucket_to answers it by filling with the foreground colour.
  if (!c) return std::optional<Rgb>{};
  if (c->is_string()) {
    std::string_view text = c->get_ref<const std::string&>();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Short forms are not expanded. "#fff" leaves three characters and so counts as no colour.
    if (text.size() < 6) return std::optional<Rgb>{};
    Rgb rgb{};
    for (int i = 0; i < 3; ++i) {
      // Two digits make one channel: "#FF8000" gives 15 * 16 + 15 = 255, then 8 * 16 + 0 = 128,
      // then 0.
      const int hi = hex_value(text[2 * i]);
      const int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::optional<Rgb>{};
      rgb[i] = hi * 16 + lo;
    }
    // Digits seven and eight are the alpha. "#FF800080" has 8 * 16 + 0 = 128, not 255, and is
    // refused. A pair that is not hex is ignored, as is a lone seventh character.
    if (text.size() >= 8) {
      const int hi = hex_value(text[6]);
      const int lo = hex_value(text[7]);
      if (hi >= 0 && lo >= 0 && hi * 16 + lo != 255) return std::nullopt;
    }
    return std::optional<Rgb>{rgb};
  }
  if (c->is_array()) {
    if (c->size() <= 2) return std::optional<Rgb>{};
    Rgb rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
      const Value& e = (*c)[i];
      if (!e.is_number()) return std::nullopt;
      const double x = e.get<double>();
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // too.
      if (!(x >= 0 && x <= 1)) return std::nullopt;
      // Channels are scaled without rounding, so 0.5 becomes 127.5; they are later written as
      // doubles.
      rgb[i] = x * 255;
    }
    // A fourth element is the alpha and must be exactly 1. Elements after it are not looked at.
    if (c->size() > 3 && (!(*c)[3].is_number() || (*c)[3].get<double>() != 1)) return std::nullopt;
    return std::optional<Rgb>{rgb};
  }
  return std::optional<Rgb>{};
}

FromResult bucket_from(const Descriptor& desc, const Descriptor& point) {
  if (point.items.empty()) return unmapped();
  // The click point must be in pixels; another unit leaves a null pointer and the step is
  // unmapped.
  const auto* x = unit_float(item(point, "Hrzn"), "#Pxl");
  const auto* y = unit_float(item(point, "Vrtc"), "#Pxl");
  if (!x || !y || !std::isfinite(x->v) || !std::isfinite(y->v)) return unmapped();
  // std::round takes halves away from zero, so 10.5 becomes 11.
  Value params{{"x", std::round(x->v)}, {"y", std::round(y->v)}};
  // A missing "Usng" and "FrgC" are treated alike: neither adds a member, and bucket_to turns that
  // absence back into "FrgC".
  if (auto using_ = get_enum(desc, "Usng")) {
    if (*using_ == "Clr") {
      const Descriptor* c = object_of(item(desc, "Clr "));
      auto hex = c ? color_hex(*c) : std::nullopt;
      if (!hex) return unmapped();
      params["color"] = *hex;
    } else if (*using_ == "Pttn") {
      params["contents"] = "pattern";
    } else if (*using_ != "FrgC") {
      return unmapped();
    }
  }
  // Settings that are absent stay absent here. It is bucket_to that fills in defaults, such as a
  // tolerance of 32.
  if (auto t = get_num(desc, "Tlrn")) params["tolerance"] = *t;
  if (auto b = get_bool(desc, "AntA")) params["antiAlias"] = *b;
  if (auto b = get_bool(desc, "Cntg")) params["contiguous"] = *b;
  if (auto b = get_bool(desc, "Mrgd")) params["sampleAllLayers"] = *b;
  if (auto o = get_num(desc, "Opct")) params["opacity"] = *o;
  return step("paint.bucket", std::move(params));
}

std::optional<Descriptor> bucket_to(const Value& params) {
  const auto x = jnum(params, "x");
  const auto y = jnum(params, "y");
  if (!x || !y) return std::nullopt;
  Descriptor out = event_descriptor()
                       .with("From", obj(object("Pnt ").with("Hrzn", unit("#Pxl", *x)).with("Vrtc", unit("#Pxl", *y))))
                       .with("Tlrn", integer(jnum(params, "tolerance").value_or(32)))
                       .with("AntA", boolean(jbool(params, "antiAlias").value_or(true)));
  const Value* contents = member(params, "contents");
  // "source" is consulted only when there is no "contents" member. A "contents" other than
  // "pattern" does not fall back to it.
  if (!contents) contents = member(params, "source");
  if (contents && contents->is_string() && contents->get_ref<const std::string&>() == "pattern") {
    out = std::move(out).with("Usng", enm("FlCn", "Pttn"));
  } else {
    auto color = bucket_color(params);
    // Two tests for the two levels: the outer one stops the export, the inner one chooses between
    // a written colour and the foreground.
    if (!color) return std::nullopt;
    if (*color) {
      const auto& rgb = **color;
      out = std::move(out).with("Usng", enm("FlCn", "Clr ")).with(
          "Clr ", obj(object("RGBC").with("Rd  ", dbl(rgb[0])).with("Grn ", dbl(rgb[1])).with("Bl  ", dbl(rgb[2]))));
    } else {
      out = std::move(out).with("Usng", enm("FlCn", "FrgC"));
    }
  }
  if (auto o = jnum(params, "opacity")) out = std::move(out).with("Opct", unit("#Prc", *o));
  out = std::move(out).with("Cntg", boolean(jbool(params, "contiguous").value_or(true)));
  if (auto all = jbool(params, "sampleAllLayers")) out = std::move(out).with("Mrgd", boolean(*all));
  return out;
}

}  // namespace

FromResult fill_from(const Descriptor& desc) {
  if (desc.items.empty()) return unmapped();
  // The click point decides which step this is, so it is tested before "Usng", which the bucket
  // may lack but Edit > Fill must have.
  if (const Descriptor* point = object_of(item(desc, "From"))) return bucket_from(desc, *point);
  const auto using_ = get_enum(desc, "Usng");
  if (!using_) return unmapped();
  const NamePair* row = nullptr;
  for (const NamePair& c : CONTENTS) {
    // get_enum hands back the code without padding, hence the rtrim on the table side: "Wht " is
    // compared as "Wht".
    if (rtrim(c.ps) == *using_) row = &c;
  }
  if (!row) return unmapped();
  Value params{{"contents", row->engine}};
  if (row->engine == "color") {
    const Descriptor* c = object_of(item(desc, "Clr "));
    // A fill with "Clr " is useless without a readable colour, so a missing or unreadable one
    // makes the whole step unmapped.
    auto hex = c ? color_hex(*c) : std::nullopt;
    if (!hex) return unmapped();
    params["color"] = *hex;
  }
  if (auto o = get_num(desc, "Opct")) params["opacity"] = *o;
  if (auto mode = get_enum(desc, "Md  ")) {
    auto label = blend_label(*mode);
    // An unknown blend mode is not dropped, since the fill would then run in another mode; only an
    // absent one is left out.
    if (!label) return unmapped();
    params["mode"] = *label;
  }
  if (auto keep = get_bool(desc, "PrsT")) params["preserveTransparency"] = *keep;
  return step("edit.fill", std::move(params));
}

std::optional<Descriptor> fill_to(std::string_view id, const Value& params) {
  if (id == "paint.bucket") return bucket_to(params);
  // "color" is the default content, so parameters holding just a colour still export. With neither
  // member the colour test below fails.
  const std::string contents = jstr(params, "contents").value_or("color");
  const NamePair* row = nullptr;
  for (const NamePair& c : CONTENTS) {
    if (c.engine == contents) row = &c;
  }
  if (!row) return std::nullopt;
  Descriptor out = event_descriptor().with("Usng", enm("FlCn", row->ps));
  if (row->engine == "color") {
    const auto hex = jstr(params, "color");
    auto c = hex ? color_desc(*hex) : std::nullopt;
    if (!c) return std::nullopt;
    out = std::move(out).with("Clr ", obj(std::move(*c)));
  }
  // Opacity and mode are written even when the step lacks them, as 100 percent and Normal, while
  // "PrsT" appears only when the step states it.
  out = std::move(out).with("Opct", unit("#Prc", jnum(params, "opacity").value_or(100)));
  const auto mode = blend_ps(jstr(params, "mode").value_or("Normal"));
  if (!mode) return std::nullopt;
  out = std::move(out).with("Md  ", enm("BlnM", *mode));
  if (auto keep = jbool(params, "preserveTransparency")) out = std::move(out).with("PrsT", boolean(*keep));
  return out;
}

}  // namespace ostrel::cmds::atn_cmds
