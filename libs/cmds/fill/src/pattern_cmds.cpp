/*
 * Generates the built-in patterns from per-pixel functions and runs the commands that list, rename
 * and delete library patterns. The library lives in the session, while an open document keeps a
 * list of its own; the two are matched by id, so a rename reaches both but a delete touches only
 * the library. Commands turn the `pattern` parameter into an entry before they change anything.
 * The lookup, placement and naming helpers are also open to other commands, and install passes the
 * generator to the engine's services.
 */
#include "pattern_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::pattern_cmds {

using namespace engine;
using base::json::Value;

namespace {

// ---- The generated patterns ----

std::uint32_t hash16(std::uint32_t u) {
  // Shifts and a multiplication mix the bits, relying on unsigned arithmetic wrapping at 32 bits.
  // The same input gives the same output, so generated patterns are repeatable.
  u ^= u >> 13;
  u *= 0x5bd1e995u;
  u ^= u >> 15;
  return u & 0xffffu;
}

// An S-curve for f from 0 to 1: 0, 0.5 and 1 map to themselves and 0.25 gives about 0.156. Its
// slope is zero at both ends, so neighbouring noise cells join without a crease.
float smooth(float f) {
  return (f * f) * (3.0f - (f + f));
}

// Dividing by the largest 16-bit value makes the range 0 to 1 with both ends included.
float unit_noise(std::uint32_t v) {
  return static_cast<float>(hash16(v)) / 65535.0f;
}

// One octave of the paper noise: `shift` gives the cell size, `cells` the cells across the tile.
float octave(std::uint32_t x, std::uint32_t y, std::uint32_t shift, std::uint32_t cells, std::uint32_t salt) {
  constexpr std::uint32_t K1 = 0xd8163841u, K2 = 0x8da6b343u;
  // With a shift of 3, x = 13 lies in cell 1 at offset 5, so its fraction before smoothing is 5 /
  // 8 = 0.625.
  const std::uint32_t cy = y >> shift, cx = x >> shift;
  // In the last cell the next corner wraps to corner 0, whose product is 0, so opposite edges of
  // the tile meet without a seam. This holds only if `cells` equals the tile size shifted right by
  // `shift`, as in 64 >> 3 = 8.
  const std::uint32_t a0 = cy * K1, a1 = cy == cells - 1 ? 0u : (cy + 1) * K1;
  const std::uint32_t b0 = cx * K2, b1 = cx == cells - 1 ? 0u : (cx + 1) * K2;
  const std::uint32_t mask = (1u << shift) - 1;
  const float size = static_cast<float>(1u << shift);
  const float fy = smooth(static_cast<float>(y & mask) / size);
  const float fx = smooth(static_cast<float>(x & mask) / size);
  // A corner's value depends only on its own position and the salt, so the cells that share a
  // corner agree on it. The salt keeps the octaves from repeating each other.
  const float c00 = unit_noise(b0 ^ salt ^ a0), c10 = unit_noise(b1 ^ salt ^ a0);
  const float c01 = unit_noise(b0 ^ salt ^ a1), c11 = unit_noise(b1 ^ salt ^ a1);
  // Blends along x on the upper and lower corner pairs, then along y between the two results.
  const float top = c00 + fx * (c10 - c00);
  const float bottom = c01 + fx * (c11 - c01);
  return top + fy * (bottom - top);
}

using Rgb = std::array<float, 3>;

// Calls `pixel` for each position, left to right within a row and rows from top to bottom, then
// writes all samples at once into an 8-bit RGB surface without alpha. `pixel` returns channel
// values from 0 to 1.
template <class F>
doc::Pattern generated(std::string name, std::uint32_t w, std::uint32_t h, F pixel) {
  raster::Surface surface({color::ColorMode::Rgb, color::SampleType::U8, false});
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = pixel(x, y);
      samples.insert(samples.end(), c.begin(), c.end());
    }
  }
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  surface.write_region(rect, samples);
  return doc::Pattern(std::move(name), std::move(surface), w, h);
}

Rgb grey(float v) {
  return {v, v, v};
}

// ---- Library commands ----

std::string mode_name(color::ColorMode mode) {
  return std::string(base::enum_name(mode));
}

bool holds_id(const std::vector<doc::Pattern>& list, std::string_view id) {
  return std::ranges::any_of(list, [&](const doc::Pattern& p) { return p.id == id; });
}

const doc::Pattern* find_key(const std::vector<doc::Pattern>& list, std::string_view key) {
  // An empty key matches nothing, so an entry with an empty name cannot be picked by accident.
  if (key.empty()) return nullptr;
  // The one key is offered both as id and as name.
  return doc::Pattern::find(list, key, key);
}

// Also true for empty text. The cast is required because std::isspace is undefined for negative
// char values.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Library patterns come first, each flagged if the document holds the same id, followed by those
// found only in the document. A pattern present in both is therefore listed from the library
// alone.
EngineResult<Value> list(Session& session, const Value&) {
  Value out = Value::array();
  const std::vector<doc::Pattern>* in_doc = session.active_doc() ? &session.active_doc()->document().patterns : nullptr;
  for (const doc::Pattern& p : session.patterns()) out.push_back(info(p, in_doc && holds_id(*in_doc, p.id), true));
  if (in_doc) {
    for (const doc::Pattern& p : *in_doc) {
      if (!holds_id(session.patterns(), p.id)) out.push_back(info(p, true, false));
    }
  }
  return out;
}

EngineResult<Value> rename(Session& session, const Value& params) {
  constexpr std::string_view ID = "pattern.rename";
  const Value* name = params::member(params, "name");
  // The name is checked before the lookup and before any change. Text made only of white space is
  // refused, but accepted text is stored untrimmed.
  if (!name || !name->is_string() || blank(name->get_ref<const std::string&>())) {
    return fail(params::bad(ID, "missing `name`"));
  }
  const std::string text = name->get<std::string>();
  auto index = library_index(session.patterns(), ID, params);
  if (!index) return fail(std::move(index.error()));
  doc::Pattern& entry = session.patterns()[*index];
  entry.name = text;
  // The copied id is what ties the library entry to the document's copies, and it is also the
  // value returned.
  const std::string id = entry.id;
  // Only the document's copies go through session.edit, so a document without this pattern gets no
  // edit at all.
  if (session.active_doc() && holds_id(session.active_doc()->document().patterns, id)) {
    auto done = session.edit("Rename Pattern", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
      for (doc::Pattern& p : d.patterns) {
        if (p.id == id) p.name = text;
      }
      return {};
    });
    if (!done) return fail(std::move(done.error()));
  }
  return Value{{"name", text}, {"pattern", id}};
}

// Removes the library entry only. A copy in the document stays and is then listed with inLibrary
// false.
EngineResult<Value> remove(Session& session, const Value& params) {
  auto index = library_index(session.patterns(), "pattern.delete", params);
  if (!index) return fail(std::move(index.error()));
  // Copied before the erase, which destroys or overwrites the entry that holds it.
  const std::string id = session.patterns()[*index].id;
  session.patterns().erase(session.patterns().begin() + static_cast<std::ptrdiff_t>(*index));
  return Value{{"deleted", id}};
}

}  // namespace

// The functions below depend only on x and y, and each period divides its tile size, so the tiles
// repeat without seams.
std::vector<doc::Pattern> builtin() {
  std::vector<doc::Pattern> out;
  out.push_back(generated("Checkerboard", 16, 16, [](std::uint32_t x, std::uint32_t y) {
    // Shifting by 3 makes squares of 8 pixels: at x = 9, y = 3 the sum is 1 + 0, which is odd and
    // gives white.
    return grey(((x >> 3) + (y >> 3)) % 2 == 0 ? 0.8f : 1.0f);
  }));
  out.push_back(generated("Diagonal Lines", 8, 8, [](std::uint32_t x, std::uint32_t y) {
    // The mask tests x + y modulo 8 for 0 or 1, so two pixels in every eight along a row are dark.
    return grey(((x + y) & 6u) == 0 ? 0.2f : 1.0f);
  }));
  out.push_back(generated("Dots", 12, 12, [](std::uint32_t x, std::uint32_t y) {
    // Distances run from pixel centres to the middle of the tile at 6. Up to 3 pixels away is
    // black, from 4 on is white, and the pixel between ramps: x = 9, y = 6 is about 3.54 away and
    // gives 0.54.
    const float dx = (static_cast<float>(x) + 0.5f) + -6.0f;
    const float dy = (static_cast<float>(y) + 0.5f) + -6.0f;
    const float v = std::sqrt(dy * dy + dx * dx) - 3.0f;
    return grey(std::clamp(v, 0.0f, 1.0f));
  }));
  out.push_back(generated("Grid", 16, 16, [](std::uint32_t x, std::uint32_t y) {
    // Only the top row and left column are drawn; the next repetition supplies the lines on the
    // other two sides.
    return grey(y == 0 || x == 0 ? 0.55f : 1.0f);
  }));
  out.push_back(generated("Bricks", 32, 16, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t s = (y * 0xd8163841u) ^ 0x8dbae5d9u;
    const float n = (static_cast<float>(hash16((x * 0x8da6b343u) ^ s)) / 65535.0f) * 0.08f;
    // Every eighth row is mortar. The upright joints fall at x = 15 and 31 in the upper course
    // and, because y & ~7 adds 8, at x = 7 and 23 in the lower one.
    const bool mortar = (y & 7u) == 7u || (((y & ~7u) + x) & 15u) == 15u;
    if (mortar) return Rgb{0.78f + n, 0.76f + n, 0.72f + n};
    return Rgb{0.62f + n, n * 0.5f + 0.27f, 0.2f};
  }));
  out.push_back(generated("Weave", 16, 16, [](std::uint32_t x, std::uint32_t y) {
    // Cells of 4 pixels alternate between following y and following x, which makes the strands
    // appear to cross.
    const std::uint32_t t = ((y >> 2) + (x >> 2)) % 2 == 0 ? y : x;
    float p = static_cast<float>(t & 3u) / 3.0f;
    p = p + p;
    p = p + -1.0f;
    // The four steps across a strand give 0.55, 0.78, 0.78 and 0.55, bright in the middle and
    // darker at the edges.
    const float v = (1.0f - std::abs(p)) * 0.35f + 0.55f;
    return Rgb{v, v * 0.92f, v * 0.8f};
  }));
  out.push_back(generated("Paper Noise", 64, 64, [](std::uint32_t x, std::uint32_t y) {
    // The cell counts match the 64-pixel tile: 8 cells of 8 pixels and 32 cells of 2. The weights
    // keep the sum between 0.78 and 1.
    const float coarse = octave(x, y, 3, 8, 0xcb1ab31fu);
    const float fine = octave(x, y, 1, 32, 0x9635663eu);
    return grey(fine * 0.08f + (coarse * 0.14f + 0.78f));
  }));
  return out;
}

EngineResult<doc::Pattern> resolve_param(const Session& session, std::string_view command, const Value& params) {
  const Value* v = params::member(params, "pattern");
  // A missing or non-text `pattern` is looked up as an empty key, so it has no error message of
  // its own.
  const std::string key = v && v->is_string() ? v->get<std::string>() : std::string();
  if (auto found = engine::params::find_pattern(session, key)) return std::move(*found);
  return fail(params::bad(command, fmt::format("no pattern \"{}\" (see pattern.list)", base::echoed(key))));
}

// Presence is judged by id alone, so a second call with the same pattern adds nothing and an
// existing copy is not refreshed.
void ensure_in_doc(doc::Document& document, const doc::Pattern& pattern) {
  if (!holds_id(document.patterns, pattern.id)) document.patterns.push_back(pattern);
}

// Finds the entry by id or name, then searches for its position by id. The index is valid only
// until the library changes, so callers use it at once.
EngineResult<std::size_t> library_index(const std::vector<doc::Pattern>& library, std::string_view command,
                                        const Value& params) {
  const Value* v = params::member(params, "pattern");
  if (!v || !v->is_string()) return fail(params::bad(command, "missing `pattern` (id or name)"));
  const std::string& key = v->get_ref<const std::string&>();
  const doc::Pattern* found = find_key(library, key);
  if (!found) return fail(params::bad(command, fmt::format("no library pattern \"{}\"", base::echoed(key))));
  for (std::size_t i = 0; i < library.size(); ++i) {
    if (library[i].id == found->id) return i;
  }
  return fail(params::bad(command, fmt::format("no library pattern \"{}\"", base::echoed(key))));
}

// Takes the base name from the document's name, without folders or extension, and adds a number if
// the library already uses it.
std::string default_name(const Session& session) {
  std::string base;
  if (const DocState* state = session.active_doc()) {
    const std::string& name = state->document().name;
    // The last ordinary component of the name read as a slash-separated path.
    std::string_view rest(name);
    std::string_view last;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      // Empty parts and dots are skipped, so "a/b/" still gives "b".
      if (!part.empty() && part != "." && part != "..") last = part;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // A trailing "." or ".." ends the path without a file name.
    const std::size_t end_slash = name.find_last_of('/');
    const std::string_view tail = std::string_view(name).substr(end_slash == std::string::npos ? 0 : end_slash + 1);
    if (tail == "." || tail == "..") last = {};
    const std::size_t dot = last.rfind('.');
    // Only the last extension goes: "art/poster.final.psd" gives "poster.final". A leading dot
    // does not start an extension, so ".draft" is kept whole.
    base = std::string(dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot));
  }
  if (base.empty()) base = "Pattern";
  auto taken = [&](std::string_view n) {
    return std::ranges::any_of(session.patterns(), [&](const doc::Pattern& p) { return p.name == n; });
  };
  if (!taken(base)) return base;
  // Numbering starts at 2, as the plain name counts as the first. The loop ends because a finite
  // library can hold only finitely many of the candidates.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", base, n);
    if (!taken(candidate)) return candidate;
  }
}

Value info(const doc::Pattern& p, bool in_document, bool in_library) {
  const color::PixelFormat f = p.surface.format();
  // `name` is the form meant for display, while `storedName` is the raw text that default_name and
  // the library compare.
  return Value{{"alpha", f.alpha},
               {"depth", std::string(base::enum_name(f.sample))},
               {"height", p.height},
               {"id", p.id},
               {"inDocument", in_document},
               {"inLibrary", in_library},
               {"mode", mode_name(f.mode)},
               {"name", std::string(doc::Pattern::display_name(p.name))},
               {"storedName", p.name},
               {"width", p.width}};
}

// Satisfied by a pattern in either place. A command limited to the library can therefore be
// available and still find no library entry.
std::expected<void, std::string> has_pattern(const Session& session) {
  if (!session.patterns().empty()) return {};
  if (session.active_doc() && !session.active_doc()->document().patterns.empty()) return {};
  return std::unexpected(std::string("no patterns"));
}

Placement placement(const Value& params, bool reads_link) {
  Placement out;
  if (const Value* v = params::member(params, "scale"); v && v->is_number()) {
    // Percent to factor, held between 0.01 and 10: 250 gives 2.5, 0 gives 0.01 and 5000 gives 10.
    out.scale = std::clamp(static_cast<float>(v->get<double>() / 100.0), 0.01f, 10.0f);
  }
  if (const Value* v = params::member(params, "angle"); v && v->is_number()) out.angle = v->get<float>();
  // When reads_link is false the parameter is not even looked up and `link` keeps its default.
  if (const Value* v = reads_link ? params::member(params, "link") : nullptr; v && v->is_boolean())
    out.link = v->get<bool>();
  if (const Value* v = params::member(params, "phase"); v && v->is_array()) {
    // The two phase values are read independently, so a bad first entry does not discard the
    // second.
    if (!v->empty() && (*v)[0].is_number()) out.phase.first = (*v)[0].get<float>();
    if (v->size() > 1 && (*v)[1].is_number()) out.phase.second = (*v)[1].get<float>();
  }
  return out;
}

void install(Installer& in) {
  // The service receives the function itself, not a finished list, so the patterns are generated
  // only when it is called.
  in.services().builtin_patterns = builtin;
  in.bind("pattern.list", commands::always, list);
  in.bind("pattern.rename", has_pattern, rename).own_words("pattern.rename", {"name", "pattern"});
  in.bind("pattern.delete", has_pattern, remove).own_words("pattern.delete", {"pattern"});
  install_fill_layers(in);
  install_files(in);
}

}  // namespace ostrel::cmds::pattern_cmds
