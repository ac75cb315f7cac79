// The Save for Web settings record, read from command parameters in a fixed key order so that the
// first bad key decides the error whatever order the client wrote them in.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using algo::palette::PaletteKind;

// Turns a command's JSON parameters into a WebSettings record. WebSettings::from_params drives it:
// it starts from the struct's defaults, lets a preset replace the whole record, then lays single
// keys over that, so a later step relies on what earlier ones left. The small parsers here signal
// unusable input with an empty optional, and from_params decides whether that becomes an error
// naming the command or is ignored. Nothing is shared between calls but the constant preset table.
EngineError bad(std::string_view id, std::string_view message) { return engine::params::bad(id, message); }

EngineError other(std::string message) { return EngineError::failed(std::move(message)); }

// Only ASCII letters are folded, so the match does not depend on the locale: "PNG-8" becomes
// "png-8" and gives Png8. "png32" is accepted as another spelling of Png24.
std::optional<WebFormat> web_format_from_id(std::string_view id) {
  std::string lower(id);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "gif") return WebFormat::Gif;
  if (lower == "png8" || lower == "png-8") return WebFormat::Png8;
  if (lower == "png" || lower == "png24" || lower == "png-24" || lower == "png32") return WebFormat::Png24;
  if (lower == "jpeg" || lower == "jpg") return WebFormat::Jpeg;
  if (lower == "wbmp") return WebFormat::Wbmp;
  if (lower == "avif") return WebFormat::Avif;
  return std::nullopt;
}

namespace {

// Rounding, not truncating, makes a byte survive the trip through hex3: 128 becomes 128/255, about
// 0.50196, and comes back as 128. The clamp keeps the cast within a byte.
Rgb8 to_bytes(const std::array<float, 3>& c) {
  Rgb8 out{};
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = static_cast<std::uint8_t>(std::round(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
  return out;
}

// A number as a percentage of 0..1, in single precision as the record keeps it.
float unit_percent(const Value& v) { return std::clamp(v.get<float>() / 100.0f, 0.0f, 1.0f); }

// The fields a preset decides. All others except the matte, which preset_settings sets itself,
// stay at the WebSettings defaults.
struct Preset {
  std::string_view name;
  WebFormat format;
  PaletteKind palette;
  std::size_t colors;
  WebDither dither;
  std::uint8_t quality;
};

// Names are compared exactly, case and spaces included, unlike format ids.
constexpr Preset PRESETS[] = {
    {"GIF 32 Dithered", WebFormat::Gif, PaletteKind::Selective, 32, WebDither::Diffusion, 60},
    {"GIF 32 No Dither", WebFormat::Gif, PaletteKind::Selective, 32, WebDither::None, 60},
    {"GIF 64 Dithered", WebFormat::Gif, PaletteKind::Selective, 64, WebDither::Diffusion, 60},
    {"GIF 64 No Dither", WebFormat::Gif, PaletteKind::Selective, 64, WebDither::None, 60},
    {"GIF 128 Dithered", WebFormat::Gif, PaletteKind::Selective, 128, WebDither::Diffusion, 60},
    {"GIF 128 No Dither", WebFormat::Gif, PaletteKind::Selective, 128, WebDither::None, 60},
    {"GIF Restrictive", WebFormat::Gif, PaletteKind::Web, 256, WebDither::Diffusion, 60},
    {"PNG-8 128 Dithered", WebFormat::Png8, PaletteKind::Selective, 128, WebDither::Diffusion, 60},
    {"PNG-24", WebFormat::Png24, PaletteKind::Selective, 256, WebDither::Diffusion, 60},
    {"JPEG Low", WebFormat::Jpeg, PaletteKind::Selective, 256, WebDither::Diffusion, 10},
    {"JPEG Medium", WebFormat::Jpeg, PaletteKind::Selective, 256, WebDither::Diffusion, 30},
    {"JPEG High", WebFormat::Jpeg, PaletteKind::Selective, 256, WebDither::Diffusion, 60},
    {"JPEG Very High", WebFormat::Jpeg, PaletteKind::Selective, 256, WebDither::Diffusion, 80},
    {"JPEG Maximum", WebFormat::Jpeg, PaletteKind::Selective, 256, WebDither::Diffusion, 100},
};

// "+"? digits, without overflow.
std::optional<std::size_t> index_key(std::string_view key) {
  // One plus sign at most is dropped: "+7" gives 7, while "+" and "++7" give none. Leading zeros
  // pass, so "7" and "07" are the same index.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently: n * 10 + d fits
    // exactly when n is no greater than (max - d) / 10.
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The colour count: integers as they are, floats rounded, huge unsigned values saturating; none
// for what is to be ignored.
std::optional<std::int64_t> count_of(const Value& v) {
  // Unsigned values are taken first because is_number_integer also holds for them, and reading one
  // above the int64 maximum as signed would not keep its value.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // Only floats get this far, as the caller has already checked that the value is a number.
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  const double r = std::round(d);
  // Casting a double outside the int64 range is undefined, so the limits sit a little inside 2^63,
  // about 9.223e18, and anything at or past them saturates.
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Leading hash signs are optional and any number of them is dropped, so "ff8000" and "#ff8000"
// both give {1, 128/255, 0}.
std::optional<std::array<float, 3>> hex3(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Exactly the six digits: the shared reader would also take blanks around them.
  if (text.size() != 6) return std::nullopt;
  const auto bytes = engine::prefs::parse_hex(text);
  if (!bytes) return std::nullopt;
  return std::array<float, 3>{(*bytes)[0] / 255.0f, (*bytes)[1] / 255.0f, (*bytes)[2] / 255.0f};
}

std::optional<WebSettings> preset_settings(std::string_view name) {
  for (const Preset& p : PRESETS) {
    if (p.name != name) continue;
    WebSettings s;
    // A preset brings a white matte, whereas a record made without one has no matte at all.
    s.matte = std::array<float, 3>{1.0f, 1.0f, 1.0f};
    s.format = p.format;
    s.palette = p.palette;
    s.colors = p.colors;
    s.dither = p.dither;
    s.quality = p.quality;
    return s;
  }
  return std::nullopt;
}

// Parameters that are empty or not an object give the plain defaults. For most keys a value of the
// wrong JSON type counts as absent; colorTable and colorTableEdits report it instead. Out-of-range
// numbers are clamped, while unknown words are errors.
EngineResult<WebSettings> WebSettings::from_params(const Value& params, std::string_view id) {
  WebSettings s;
  if (!params.is_object() || params.empty()) return s;
  // `is` is a pointer to one of Value's type tests. The pointer returned refers into `params`;
  // nothing is copied.
  const auto get = [&](std::string_view key, auto is) -> const Value* {
    const Value* v = engine::params::member(params, key);
    return v && (v->*is)() ? v : nullptr;
  };
  const auto str = [&](std::string_view key) { return get(key, &Value::is_string); };
  const auto num = [&](std::string_view key) { return get(key, &Value::is_number); };
  const auto boolean = [&](std::string_view key, bool& field) {
    if (const Value* v = get(key, &Value::is_boolean)) field = v->get<bool>();
  };

  if (const Value* v = str("preset")) {
    const std::string& name = v->get_ref<const std::string&>();
    auto preset = preset_settings(name);
    if (!preset) return fail(bad(id, "unknown preset `" + base::echoed(name) + "`"));
    // This overwrites every field, so it has to come before the other keys: "JPEG Low" with
    // quality 45 ends as a JPEG at 45, not 10.
    s = std::move(*preset);
  }
  if (const Value* v = str("format")) {
    const std::string& text = v->get_ref<const std::string&>();
    auto format = web_format_from_id(text);
    if (!format) return fail(bad(id, "unknown format `" + base::echoed(text) + "` (gif|png8|png24|jpeg|wbmp|avif)"));
    s.format = *format;
  }
  if (const Value* v = str("palette")) {
    const std::string& text = v->get_ref<const std::string&>();
    // "restrictive" is translated here to the Web palette; other words go to the palette library's
    // own lookup.
    auto kind = text == "restrictive" ? std::optional(PaletteKind::Web) : algo::palette::palette_kind_from_id(text);
    if (!kind)
      return fail(bad(id, "unknown palette `" + base::echoed(text) +
                              "` (perceptual|selective|adaptive|restrictive|exact|systemMac|systemWindows|uniform)"));
    s.palette = *kind;
  }
  if (const Value* v = num("colors")) {
    // Zero and negative counts are ignored, keeping the preset's or default count. Others are
    // clamped: 1 becomes 2, 2.5 rounds to 3, and 300 becomes 256.
    if (auto n = count_of(*v); n && *n > 0) s.colors = static_cast<std::size_t>(std::clamp<std::int64_t>(*n, 2, 256));
  }
  if (const Value* v = str("dither")) {
    const std::string& text = v->get_ref<const std::string&>();
    if (text == "none" || text == "noDither") {
      s.dither = WebDither::None;
    } else if (text == "diffusion") {
      s.dither = WebDither::Diffusion;
    } else if (text == "pattern") {
      s.dither = WebDither::Pattern;
    } else if (text == "noise") {
      s.dither = WebDither::Noise;
    } else {
      return fail(bad(id, "unknown dither `" + base::echoed(text) + "` (none|diffusion|pattern|noise)"));
    }
  }
  if (const Value* v = num("ditherAmount")) s.dither_amount = unit_percent(*v);
  boolean("transparency", s.transparency);
  if (const Value* v = str("matte")) {
    const std::string& text = v->get_ref<const std::string&>();
    if (text == "none") {
      // Not the same as leaving the key out: "none" removes the white matte a preset has set.
      s.matte.reset();
    } else if (auto c = hex3(text)) {
      s.matte = *c;
    } else {
      return fail(bad(id, "matte is \"none\" or \"#rrggbb\""));
    }
  }
  boolean("interlaced", s.interlaced);
  boolean("progressive", s.progressive);
  boolean("optimized", s.optimized);
  boolean("embedIcc", s.embed_icc);
  boolean("convertToSrgb", s.convert_to_srgb);
  if (const Value* v = num("webSnap")) s.web_snap = unit_percent(*v);
  // Clamping comes before the cast, so the rounded value always fits a byte: 72.5 gives 73 and 250
  // gives 100.
  if (const Value* v = num("quality"))
    s.quality = static_cast<std::uint8_t>(std::round(std::clamp(v->get<double>(), 0.0, 100.0)));
  if (const Value* v = str("metadata")) {
    const std::string& text = v->get_ref<const std::string&>();
    if (text == "none") {
      s.metadata = WebMetadata::None;
    } else if (text == "copyright") {
      s.metadata = WebMetadata::Copyright;
    } else if (text == "copyrightAndContact" || text == "contact") {
      s.metadata = WebMetadata::CopyrightAndContact;
    } else if (text == "all") {
      s.metadata = WebMetadata::All;
    } else if (text == "allExceptCameraInfo") {
      s.metadata = WebMetadata::AllExceptCameraInfo;
    } else {
      return fail(bad(id, "unknown metadata `" + base::echoed(text) + "` (none|copyright|copyrightAndContact|all|allExceptCameraInfo)"));
    }
  }
  // Looked up without the type filter, so that a value that is not an array is reported rather
  // than skipped.
  if (const Value* v = engine::params::member(params, "colorTable")) {
    if (!v->is_array() || v->empty() || v->size() > 256)
      return fail(bad(id, "colorTable must contain 1–256 #rrggbb colours"));
    // Entries keep their order and duplicates stay, because an entry's position is the index
    // colorTableEdits refers to.
    std::vector<Rgb8> table;
    for (const Value& e : *v) {
      auto c = e.is_string() ? hex3(e.get_ref<const std::string&>()) : std::nullopt;
      if (!c) return fail(bad(id, "colorTable entries must be #rrggbb colours"));
      table.push_back(to_bytes(*c));
    }
    s.color_table = std::move(table);
  }
  if (const Value* v = engine::params::member(params, "colorTableEdits")) {
    if (!v->is_object() || v->size() > 256)
      return fail(bad(id, "colorTableEdits must be an object of palette indices to #rrggbb colours"));
    // The table must already be read, since it bounds the indices below. Even an empty edits
    // object fails without one.
    if (!s.color_table) return fail(bad(id, "colorTableEdits requires colorTable"));
    for (const auto& [key, value] : v->items()) {
      auto index = index_key(key);
      // With a table of 4 colours "3" is accepted and "4" is refused.
      if (!index || *index >= s.color_table->size()) return fail(bad(id, "colorTableEdits index is outside colorTable"));
      auto c = value.is_string() ? hex3(value.get_ref<const std::string&>()) : std::nullopt;
      if (!c) return fail(bad(id, "colorTableEdits values must be #rrggbb colours"));
      // Edits are kept beside the table, which stays as given. Where two keys name the same index,
      // the one visited later wins.
      s.color_table_edits[*index] = to_bytes(*c);
    }
  }
  return s;
}

}  // namespace ostrel::cmds::web_cmds
