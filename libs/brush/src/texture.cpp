// The texture section, its patterns and the mask modes.

#include "ostrel/brush/texture.hpp"

#include "read.hpp"
#include "tile_json.hpp"

namespace ostrel::brush::detail {
namespace {

// The order matters: Codec<Pattern>::read tests the found position, 0 for procedural and 1 for
// tile, and takes what remains as stored.
constexpr std::array<std::string_view, 3> PATTERN_NAMES{"procedural", "tile", "stored"};

// These four pass the value to the type's codec in the form that set and read_procedural call.
Result<PatternStyle> read_style(const Value& v) { return base::json::Codec<PatternStyle>::read(v); }
Result<MaskMode> read_mask_mode(const Value& v) { return base::json::Codec<MaskMode>::read(v); }
Result<Pattern> read_pattern(const Value& v) { return base::json::Codec<Pattern>::read(v); }
Result<Dynamic> read_texture_dynamic(const Value& v) { return base::json::Codec<Dynamic>::read(v); }

// Stricter than read_struct: it takes an object only, and all three keys must be present, with no
// defaults for missing ones. Keys may come in a different order and unknown ones are skipped.
Result<ProceduralPattern> read_procedural(const Value& v) {
  if (!v.is_object()) return std::unexpected(type_error(v, "struct variant"));
  ProceduralPattern p;
  // Presence is tracked apart from the values, because a size or seed of 0 is a value that can be
  // given and must not look like a missing key.
  bool style = false, size = false, seed = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    if (key == "style") {
      auto r = read_style(it.value());
      if (!r) return std::unexpected(std::move(r.error()));
      p.style = *r;
      style = true;
    } else if (key == "size" || key == "seed") {
      auto r = read_u32(it.value());
      if (!r) return std::unexpected(std::move(r.error()));
      (key == "size" ? p.size : p.seed) = *r;
      (key == "size" ? size : seed) = true;
    }
  }
  // The first missing key in this fixed order is reported, whatever the order in the input: an
  // object with only a seed is reported for its style.
  if (!style) return std::unexpected(base::json::missing_field("style"));
  if (!size) return std::unexpected(base::json::missing_field("size"));
  if (!seed) return std::unexpected(base::json::missing_field("seed"));
  return p;
}

using TF = FieldReader<Texture>;
// Members left out keep their defaults, the pattern included; but a pattern that is given must be
// complete, since its codec requires its own keys.
constexpr std::array<TF, 10> texture_fields{{
    {"enabled", 0, &set<Texture, &Texture::enabled, &read_bool>},
    {"pattern", 1, &set<Texture, &Texture::pattern, &read_pattern>},
    {"invert", 2, &set<Texture, &Texture::invert, &read_bool>},
    {"scale", 3, &set<Texture, &Texture::scale, &read_f32>},
    {"brightness", 4, &set<Texture, &Texture::brightness, &read_f32>},
    {"contrast", 5, &set<Texture, &Texture::contrast, &read_f32>},
    {"eachTip", 6, &set<Texture, &Texture::eachTip, &read_bool>},
    {"mode", 7, &set<Texture, &Texture::mode, &read_mask_mode>},
    {"depth", 8, &set<Texture, &Texture::depth, &read_f32>},
    {"depthJitter", 9, &set<Texture, &Texture::depthJitter, &read_texture_dynamic>},
}};

}  // namespace
}  // namespace ostrel::brush::detail

namespace ostrel::base::json {

// Accepts the name as text or as a one-key object with null, then turns its position into the
// enumerator, so the names must stand in enumerator order.
Result<brush::PatternStyle> Codec<brush::PatternStyle>::read(const Value& v) {
  auto i = brush::detail::read_unit_variant(v, EnumNames<brush::PatternStyle>::names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<brush::PatternStyle>(*i);
}
// Writes the bare text, the shorter of the two forms the reader accepts.
void Codec<brush::PatternStyle>::write(Writer& w, brush::PatternStyle s) { w.string(enum_name(s)); }

// Works as for PatternStyle: an unknown name ends as an error from read_unit_variant, so the cast
// sees only positions within the list.
Result<brush::MaskMode> Codec<brush::MaskMode>::read(const Value& v) {
  auto i = brush::detail::read_unit_variant(v, EnumNames<brush::MaskMode>::names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<brush::MaskMode>(*i);
}
void Codec<brush::MaskMode>::write(Writer& w, brush::MaskMode m) { w.string(enum_name(m)); }

// A pattern is an object with one key, the variant's name, whose value is the payload. All three
// variants carry data, so a bare text is refused in either case, and the message tells an unknown
// name from a known one that lacks its payload.
Result<brush::Pattern> Codec<brush::Pattern>::read(const Value& v) {
  using namespace brush::detail;
  const auto& names = PATTERN_NAMES;
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    auto i = brush::detail::variant_index(names, name);
    if (!i) return std::unexpected(unknown_variant(name, names));
    // The name is known but stands alone. "procedural" is reported as a struct variant, since its
    // payload has named keys; "tile" and "stored" as newtype variants, since each wraps one
    // record.
    return std::unexpected(invalid_type_text("unit variant", *i == 0 ? "struct variant" : "newtype variant"));
  }
  if (!v.is_object()) return std::unexpected(type_error(v, "string or map"));
  // Has to come before begin() is used: an empty object has no first entry to look at.
  if (v.size() != 1) return std::unexpected(value_error(v, "map with a single key"));
  const auto& name = v.begin().key();
  const Value& payload = v.begin().value();
  auto i = brush::detail::variant_index(names, name);
  if (!i) return std::unexpected(unknown_variant(name, names));
  if (*i == 0) {
    auto p = read_procedural(payload);
    if (!p) return std::unexpected(std::move(p.error()));
    return brush::Pattern(*p);
  }
  if (*i == 1) {
    auto t = read_gray_tile(payload);
    if (!t) return std::unexpected(std::move(t.error()));
    return brush::Pattern(std::move(*t));
  }
  // The position can only be 2 here, as variant_index found the name among three and the first two
  // have returned.
  auto t = read_stored_tile(payload);
  if (!t) return std::unexpected(std::move(t.error()));
  return brush::Pattern(std::move(*t));
}

// A stored pattern with its tile loaded is written under "tile", without its key, so it reads back
// as a GrayTile and not as a StoredTile.
void Codec<brush::Pattern>::write(Writer& w, const brush::Pattern& p) {
  w.begin_object();
  if (const auto* proc = std::get_if<brush::ProceduralPattern>(&p)) {
    w.key("procedural");
    w.begin_object();
    w.key("style");
    w.string(enum_name(proc->style));
    w.key("size");
    w.u64(proc->size);
    w.key("seed");
    w.u64(proc->seed);
    w.end_object();
  } else {
    // A stored pattern whose full tile is loaded carries its pixels itself.
    const brush::GrayTile* inline_tile = std::get_if<brush::GrayTile>(&p);
    const auto* stored = std::get_if<brush::StoredTile>(&p);
    // Points into the pattern itself, so no samples are copied; p outlives the pointer's use here.
    if (stored && stored->resolved) inline_tile = &*stored->resolved;
    if (inline_tile) {
      w.key("tile");
      brush::detail::write_gray_tile(w, *inline_tile);
    } else {
      // Reached only by a StoredTile with no loaded tile: the other two alternatives have been
      // handled, so stored is not null.
      w.key("stored");
      brush::detail::write_stored_tile(w, *stored);
    }
  }
  w.end_object();
}

// All ten rows are distinct members, so the count equals the size of the table and must grow with
// it.
Result<brush::Texture> Codec<brush::Texture>::read(const Value& v) {
  return brush::detail::read_struct(v, "Texture", brush::detail::texture_fields, 10);
}

// Written key by key in the order of texture_fields. The keys must match that table, as an unknown
// key would be skipped on reading and its member left at the default.
void Codec<brush::Texture>::write(Writer& w, const brush::Texture& t) {
  w.begin_object();
  w.key("enabled");
  w.boolean(t.enabled);
  w.key("pattern");
  Codec<brush::Pattern>::write(w, t.pattern);
  w.key("invert");
  w.boolean(t.invert);
  w.key("scale");
  w.f32(t.scale);
  w.key("brightness");
  w.f32(t.brightness);
  w.key("contrast");
  w.f32(t.contrast);
  w.key("eachTip");
  w.boolean(t.eachTip);
  w.key("mode");
  w.string(enum_name(t.mode));
  w.key("depth");
  w.f32(t.depth);
  w.key("depthJitter");
  // The jitter has its own codec, which is also what read_texture_dynamic calls for this key.
  Codec<brush::Dynamic>::write(w, t.depthJitter);
  w.end_object();
}

}  // namespace ostrel::base::json
