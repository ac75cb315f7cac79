/*
 * Edits the colour table of an indexed document and recolours its layers to match. edit_table()
 * builds a working table from the current one and the parameters; if nothing differs, the command
 * returns that table without opening an edit. Otherwise one edit repaints the top-level raster
 * layers and then stores the new table. Repainting finds each pixel's position in the old table
 * and gives it the colour at that position in the new one, so it needs both tables at once.
 */
#include "color_table_cmds.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/algo/palette.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::color_table_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using mode_cmds::bad;
using mode_cmds::Rgb8;

constexpr std::string_view ID = "image.mode.colorTable";

// Adding 0.5 before the cast rounds to the nearest byte: 0.5 gives 127.5, then 128. repaint() uses
// this to compare a pixel with a table colour byte for byte.
std::uint8_t byte_of(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

std::uint8_t ramp_byte(float v) {
  const float scaled = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  return static_cast<std::uint8_t>(std::min(std::round(scaled), 255.0f));
}

// Samples `f` at 256 evenly spaced points from 0 to 1, both ends included, to make a full table.
template <class F>
std::vector<Rgb8> ramp(F f) {
  std::vector<Rgb8> out;
  out.reserve(256);
  for (int i = 0; i < 256; ++i) {
    const std::array<float, 3> c = f(static_cast<float>(i) / 255.0f);
    out.push_back({ramp_byte(c[0]), ramp_byte(c[1]), ramp_byte(c[2])});
  }
  return out;
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Walks the hue circle in steps of 60 degrees, from red at 0 to magenta at 300, so that red does
// not come back at the end. `x` is the channel that rises or falls within a step. For t = 0.5, h
// is 2.5, the step is 2 and x is 0.5, giving {0, 1, 0.5}. At t = 1 the step is 5, which shares the
// default case with step 4.
std::array<float, 3> spectrum(float t) {
  const float h = t * 300.0f / 60.0f;
  const int s = static_cast<int>(h);
  const float x = 1.0f - std::abs((h - 2.0f * std::trunc(h / 2.0f)) - 1.0f);
  switch (s) {
    case 0: return {1, x, 0};
    case 1: return {x, 1, 0};
    case 2: return {0, 1, x};
    case 3: return {0, x, 1};
    default: return {x, 0, 1};
  }
}

// The working copy of a table. Its transparent index is wider than the byte stored in the
// document, so it can be checked against the table size before it is narrowed.
struct Table {
  std::vector<Rgb8> colors;
  std::optional<std::size_t> transparent;
};

// Colours are written as lowercase hex strings, and a table without a transparent entry reports
// null for it.
Value result(const Table& table) {
  Value colors = Value::array();
  for (const Rgb8& c : table.colors) colors.push_back(fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]));
  Value out = Value::object();
  out["colors"] = std::move(colors);
  out["transparent"] = table.transparent ? Value(*table.transparent) : Value();
  return out;
}

// The working table after the parameters, each applied to what the one before left.
EngineResult<Table> edit_table(const doc::ColorTable& current, const Value& params) {
  Table t{current.colors, std::nullopt};
  if (current.transparent) t.transparent = *current.transparent;
  if (!params.is_object()) {
    // The stored index may lie past the end of the table; such an index counts as no transparent
    // entry.
    if (t.transparent && *t.transparent >= t.colors.size()) t.transparent.reset();
    return t;
  }
  if (const Value* it = engine::params::member(params, "table"); it && it->is_string()) {
    const std::string& name = it->get_ref<const std::string&>();
    // `custom` keeps the current colours, so the later parameters work on those.
    if (name != "custom") {
      auto preset = preset_table(name);
      if (!preset) return fail(bad(ID, fmt::format("unknown table `{}`", base::echoed(name))));
      t.colors = std::move(*preset);
    }
  }
  // A list of colours replaces the whole table, including a preset chosen just above. A value that
  // is not an array is ignored.
  if (const Value* it = engine::params::member(params, "colors"); it && it->is_array()) {
    std::vector<Rgb8> colors;
    for (const Value& v : *it) {
      const auto c = mode_cmds::parse_color(v);
      if (!c) return fail(bad(ID, R"(colors: ["#rrggbb" | [r, g, b], …])"));
      colors.push_back(*c);
    }
    if (colors.empty() || colors.size() > 256) return fail(bad(ID, "a color table has 1 to 256 entries"));
    t.colors = std::move(colors);
  }
  // Single entries are changed last, so their indexes refer to the table as the preset and the
  // list left it.
  if (const Value* it = engine::params::member(params, "entries"); it && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      std::uint64_t index = 0;
      // from_chars would stop quietly at the first character that is not a digit and read `12a` as
      // 12, so the whole key is tested first. The empty key has a test of its own because all_of
      // is true for it.
      const bool digits = !key.empty() && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) return fail(bad(ID, fmt::format("entry index `{}`", key)));
      const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      // The index is shown without leading zeros, so `007` appears as 7. A number too large for 64
      // bits has no parsed value, and its key is shown as typed.
      const std::string shown = ec == std::errc() ? fmt::format("{}", index) : key;
      const auto c = mode_cmds::parse_color(value);
      if (!c) return fail(bad(ID, fmt::format("entry {}: bad colour", shown)));
      // An overflowing key leaves `index` at 0, so the error code must be tested too, or entry 0
      // would be overwritten.
      if (ec != std::errc() || index >= t.colors.size())
        return fail(bad(ID, fmt::format("entry {} is past the table ({} entries)", shown, t.colors.size())));
      t.colors[index] = *c;
    }
  }
  // An explicit null removes the transparent entry, and a whole number inside the table sets it;
  // other values are errors. When the key is absent the old entry stays, unless the table has
  // become too short for it, as with index 255 after a change to 16 colours.
  if (const Value* it = engine::params::member(params, "transparent"); it) {
    if (it->is_null()) {
      t.transparent.reset();
    } else if ((it->is_number_unsigned() || it->is_number_integer()) && !it->is_number_float() &&
               (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) &&
               it->get<std::uint64_t>() < t.colors.size()) {
      t.transparent = it->get<std::uint64_t>();
    } else {
      return fail(bad(ID, fmt::format("transparent: an index from 0 to {} or null",
                                      static_cast<std::int64_t>(t.colors.size()) - 1)));
    }
  } else if (t.transparent && *t.transparent >= t.colors.size()) {
    t.transparent.reset();
  }
  return t;
}

// Every pixel keeps its palette position and takes the new colour there. In the indexed layer
// itself (the bottom one, which the conversion made) a fully transparent pixel of a table with a
// transparent entry is that entry, whatever colour it stores: the conversion stores them as
// transparent black, and moving or clearing the entry must still reach them. Such pixels fill the
// canvas outside the layer's content too, so when they change the whole canvas is visited. In a
// layer added above, transparency is only the absence of pixels, unless a pixel holds the
// transparent entry's exact colour. A pixel that ends transparent is stored as transparent black,
// the layer's default.
void repaint(raster::Surface& surface, const geom::Rect& canvas, bool indexed_layer, const doc::ColorTable& old_table,
             const Table& table) {
  geom::Rect bounds = surface.content_bounds();
  const algo::palette::Nearest old_nearest(old_table.colors);
  // Past the new table a pixel takes the nearest opaque entry: the transparent one shows nothing, and
  // a palette file cannot show an opaque pixel of its colour. Only a table of the transparent entry
  // alone leaves that one.
  std::vector<Rgb8> opaque;
  std::vector<std::size_t> opaque_at;
  // `opaque_at` leads from a place in the reduced list back to the table. With four colours and
  // entry 1 transparent it holds 0, 2, 3, so a match at place 1 means entry 2.
  for (std::size_t i = 0; i < table.colors.size(); ++i) {
    if (table.transparent == i) continue;
    opaque.push_back(table.colors[i]);
    opaque_at.push_back(i);
  }
  if (opaque.empty()) {
    opaque = table.colors;
    for (std::size_t i = 0; i < table.colors.size(); ++i) opaque_at.push_back(i);
  }
  const algo::palette::Nearest new_nearest(opaque);
  const std::size_t n_new = table.colors.size();
  // An old transparent index past the old table is treated as none, which keeps the lookups by
  // `old_t` below in range.
  const std::optional<std::size_t> old_t =
      old_table.transparent && *old_table.transparent < old_table.colors.size()
          ? std::optional<std::size_t>(*old_table.transparent)
          : std::nullopt;
  const auto entry = [&](std::size_t i) {
    const Rgb8& c = table.colors[i];
    return std::array<float, 3>{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
  };
  // The new position of palette position i: itself, or the new entry nearest to `rgb` past the new
  // table.
  const auto position = [&](std::size_t i, float r, float g, float b) {
    return i < n_new ? i : opaque_at[new_nearest(r, g, b)];
  };
  if (indexed_layer && old_t && table.transparent != old_t) bounds = bounds.is_empty() ? canvas : bounds.union_with(canvas);
  if (bounds.is_empty()) return;
  const color::PixelFormat format = surface.format();
  const std::size_t channels = format.channels();
  // RGB samples are read and written directly; other formats go through a conversion to RGBA and
  // back.
  const bool rgb = format.mode == color::ColorMode::Rgb;

  const raster::tile_driver::Source source(surface);
  auto positions = raster::tile_driver::positions(bounds);
  if (!positions) throw std::bad_alloc();
  auto done = raster::tile_driver::run(
      surface, *positions,
      [&](const raster::tile_driver::Position& at) {
        return raster::tile_driver::edit_samples(source, at, [&](std::span<float> samples) {
          bool changed = false;
          for (std::size_t k = 0; k + channels <= samples.size(); k += channels) {
            float* s = samples.data() + k;
            raster::Rgba p = rgb ? raster::Rgba{s[0], s[1], s[2], format.alpha ? s[3] : 1.0f}
                                 : raster::to_rgba(format, std::span<const float>(s, channels));
            raster::Rgba q = p;
            if (p[3] > 0.0f) {
              // A pixel whose colour is not in the old table takes the position of the nearest old
              // entry, so it still ends on a colour of the new table.
              const std::size_t i = position(old_nearest(p[0], p[1], p[2]), p[0], p[1], p[2]);
              const auto c = entry(i);
              // Partial alpha is kept; only a pixel that lands on the transparent entry loses it.
              q = {c[0], c[1], c[2], p[3]};
              if (table.transparent == i) q = {0, 0, 0, 0};
            } else if (old_t && (indexed_layer || (byte_of(p[0]) == old_table.colors[*old_t][0] &&
                                                  byte_of(p[1]) == old_table.colors[*old_t][1] &&
                                                  byte_of(p[2]) == old_table.colors[*old_t][2]))) {
              // This pixel stood for the old transparent entry. If that entry is still the
              // transparent one, the pixel stays clear. If transparency moved from entry 0 to
              // entry 3, it becomes opaque in the new colour of entry 0.
              const Rgb8& was = old_table.colors[*old_t];
              const auto c = entry(position(*old_t, was[0] / 255.0f, was[1] / 255.0f, was[2] / 255.0f));
              q = table.transparent == old_t ? raster::Rgba{0, 0, 0, 0} : raster::Rgba{c[0], c[1], c[2], 1.0f};
            } else {
              continue;
            }
            // Pixels that keep their value do not count as a change, so `changed` stays false for
            // a tile in which nothing differs.
            if (q == p) continue;
            changed = true;
            if (rgb) {
              s[0] = q[0], s[1] = q[1], s[2] = q[2];
              // A format without alpha has nowhere to store transparency, so only the colour is
              // written.
              if (format.alpha) s[3] = q[3];
            } else {
              raster::from_rgba_into(format, q, std::span<float>(s, channels));
            }
          }
          return changed;
        });
      },
      {.prune = true});
  if (!done) throw std::bad_alloc();
}

}  // namespace

// An unknown name gives an empty optional, which edit_table() turns into an error. Two of the
// names lead to the same Mac palette.
std::optional<std::vector<Rgb8>> preset_table(std::string_view name) {
  if (name == "web") return algo::palette::web_palette();
  if (name == "systemMac" || name == "system") return algo::palette::mac_palette();
  if (name == "systemWindows") return algo::palette::windows_palette();
  if (name == "grayscale") return ramp([](float t) { return std::array<float, 3>{t, t, t}; });
  if (name == "blackBody")
    return ramp([](float t) {
      // The channels rise one after the other, each over a third of the range: red, then green,
      // then blue. At t = 0.5 red is full, green is at 0.5 and blue is still 0, which gives
      // orange.
      return std::array<float, 3>{std::min(3 * t, 1.0f), clamp01(3 * t - 1), clamp01(3 * t - 2)};
    });
  if (name == "spectrum") return ramp(spectrum);
  return std::nullopt;
}

// Needs an open document with a colour table. The resulting table is returned whether or not
// anything changed, so a call without parameters simply reads it.
EngineResult<Value> color_table(engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::optional<doc::ColorTable>& current = state->document().color_table;
  if (!current) return fail(EngineError::failed("the document has no color table"));
  auto edited = edit_table(*current, params);
  if (!edited) return fail(edited.error());
  const Table& table = *edited;
  // Presence is compared first, so `current->transparent` is dereferenced only when both tables
  // have an entry.
  const bool same_transparent = current->transparent.has_value() == table.transparent.has_value() &&
                                (!table.transparent || *current->transparent == *table.transparent);
  // An unchanged table returns here, before any edit is opened or any pixel visited.
  if (table.colors == current->colors && same_transparent) return result(table);
  // `current` refers to the live document, whose table the edit replaces, so repainting works from
  // a copy.
  const doc::ColorTable old_table = *current;
  auto done = session.edit("Color Table", [&](doc::Document& document,
                                              std::optional<doc::LayerId>&) -> EngineResult<void> {
    const geom::Rect canvas{0, 0, static_cast<std::int32_t>(document.size.width),
                            static_cast<std::int32_t>(document.size.height)};
    // Index 0 is the bottom layer, which repaint() treats as the indexed one; layers without a
    // raster are skipped.
    for (std::size_t i = 0; i < document.layers.size(); ++i) {
      if (raster::Surface* surface = document.layers[i].content.raster())
        repaint(*surface, canvas, i == 0, old_table, table);
    }
    // The table is stored after the layers have been repainted. The index was checked against the
    // table size before it is narrowed to a byte here.
    document.color_table = doc::ColorTable{
        table.colors, table.transparent ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*table.transparent))
                                        : std::nullopt};
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return result(table);
}

}  // namespace ostrel::cmds::color_table_cmds
