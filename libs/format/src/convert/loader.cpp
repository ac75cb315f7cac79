/*
 * Rebuilds document layers, masks, channels and comps from their manifest records, getting tile
 * and blob bytes by hash through `fetch_`. A layer's children are built before the layer itself,
 * and pixel data of every kind passes through `surface`, which shares tiles between surfaces. The
 * loader remembers which new id each stored layer or contents id became, so layers have to be
 * loaded before the comps that refer to them. The first failure ends the work and is handed up as
 * the error.
 */
#include "ostrel/format/convert/loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <set>
#include <utility>

#include "fields.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/format/convert/hex.hpp"
#include "ostrel/format/convert/to_manifest.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::format::convert {

namespace {

using base::format_number;

// Tile pixel edges, coordinate × 256 and (coordinate + 1) × 256, must fit in 32 signed bits.
constexpr std::int32_t MIN_TILE = -8'388'608;
// The upper bound is the tighter one: (8,388,606 + 1) × 256 = 2,147,483,392 still fits, while one
// tile further would give 2^31, which does not. At the lower end, -8,388,608 × 256 is exactly
// -2^31.
constexpr std::int32_t MAX_TILE = 8'388'606;

FormatError too_deep() {
  return FormatError::limit(
      fmt::format("layer groups nested deeper than {}", format_number(MAX_GROUP_DEPTH)));
}

// Passes an error on from a result of one type to a function returning another. The error is moved
// out, so `r` must not be read afterwards, and it must hold an error when this is called.
template <class T>
std::unexpected<FormatError> fail(std::expected<T, FormatError>& r) {
  return std::unexpected(std::move(r.error()));
}

// Text, shape and smart-object content keep a rendered cache and raw PSD data alike. The loader's
// blob lookup is its own, so the caller hands it in as `blob`.
template <class Out, class Record, class Blob>
std::expected<void, FormatError> load_cache_and_raw(Loader& loader, const Blob& blob, Out& out,
                                                    const Record& record) {
  auto cache = loader.opt_surface(record.cache);
  if (!cache) return fail(cache);
  out.cache = std::move(*cache);
  auto raw = blob(record.psd_raw);
  if (!raw) return fail(raw);
  out.psd_raw = std::move(*raw);
  return {};
}

}  // namespace

// Clamping to 2^63 - 1 before inverting the bits means the top bit of the result is set whatever
// was stored, so the id lands in the upper half of the range. A stored 5 becomes 2^64 - 6. Stored
// values above the clamp share one result, 2^63.
std::uint64_t missing_layer_id(std::uint64_t stored) noexcept {
  return ~std::min<std::uint64_t>(stored, std::numeric_limits<std::int64_t>::max());
}

// The answer depends on what has been loaded so far: a layer not yet passed through `layer_with`
// is treated as missing.
doc::LayerId Loader::mapped_layer(std::uint64_t stored) const {
  if (auto it = layer_ids_.find(stored); it != layer_ids_.end()) return it->second;
  return doc::LayerId{missing_layer_id(stored)};
}

// No hash gives empty bytes and is not an error; saving turns empty bytes back into no hash.
std::expected<doc::SharedBytes, FormatError> Loader::opt_blob(const std::optional<std::string>& hash) {
  if (!hash) return doc::SharedBytes{};
  return fetch_->blob(*hash);
}

// Builds the surface in two steps: the default pixel, which fixes what uncovered areas show, and
// then the tiles. Each tile is either handed to `deferred_` for later, taken from the cache, or
// fetched. In a deferring load the returned surface therefore has its format and default but no
// tiles.
std::expected<raster::Surface, FormatError> Loader::surface(const manifest::SurfaceM& record) {
  auto def = unhex(record.default_pixel);
  if (!def) return fail(def);
  const color::PixelFormat& format = record.format;
  const std::size_t pixel = format.bytes_per_pixel();
  // The check keeps `read_sample` below within the decoded bytes. A format with four one-byte
  // channels needs 4 bytes, so 8 hex digits.
  if (def->size() != pixel)
    return std::unexpected(FormatError::corrupt("default pixel has wrong size for its format"));
  std::vector<float> values(format.channels());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = color::read_sample(*def, format.sample, i);
  raster::Surface out = raster::Surface::with_default(format, values);

  const std::uint64_t expected = static_cast<std::uint64_t>(pixel) * raster::TILE_PIXELS;
  // The cache is kept per sample format and then by hash, without the channel count. The same hash
  // can thus be met again by a surface with fewer or more channels, which is why the lengths are
  // compared on each hit.
  auto& cache = tile_cache_[format.sample];
  const auto different_sizes = [&](const std::string& hash) {
    return std::unexpected(FormatError::corrupt(fmt::format("tile {} is referenced with different sizes", hash)));
  };
  // A deferring load puts no tile in the surface, so it keeps the positions seen to find repeats.
  std::set<geom::TileCoord> deferred_at;
  for (const manifest::TileRef& ref : record.tiles) {
    if (ref.tx < MIN_TILE || ref.tx > MAX_TILE || ref.ty < MIN_TILE || ref.ty > MAX_TILE)
      return std::unexpected(FormatError::corrupt(fmt::format("tile ({}, {}) is outside the coordinate range",
                                                              format_number(ref.tx), format_number(ref.ty))));
    const geom::TileCoord coord{ref.tx, ref.ty};
    // The insertion on the deferring side both tests and records the position, so it must run once
    // per tile.
    if (deferred_ ? !deferred_at.insert(coord).second : out.tiles().contains(coord))
      return std::unexpected(FormatError::corrupt(
          fmt::format("duplicate tile ({}, {})", format_number(ref.tx), format_number(ref.ty))));
    if (deferred_) {
      // The first reference to a hash records its length, and later ones have to agree with it.
      // `first` also tells `defer` whether this hash is new for the sample format; repeats are
      // still passed on, since each has its own position.
      const auto [it, first] = deferred_lengths_[format.sample].try_emplace(ref.hash, expected);
      if (!first && it->second != expected) return different_sizes(ref.hash);
      if (auto r = deferred_->defer(record, coord, ref.hash, expected, first); !r) return fail(r);
      continue;
    }
    if (auto it = cache.find(ref.hash); it != cache.end()) {
      if (it->second->data.size() != expected) return different_sizes(ref.hash);
      // The surface gets the same tile object as earlier users of this hash, so repeated tiles
      // cost one copy of the pixels.
      out.put_tiles(raster::TileEntry{coord, it->second});
      continue;
    }
    auto bytes = fetch_->tile(ref.hash, expected);
    if (!bytes) return fail(bytes);
    std::shared_ptr<raster::Tile> tile;
    try {
      tile = std::make_shared<raster::Tile>(raster::Tile{std::move(*bytes)});
    } catch (const std::bad_alloc&) {
      return std::unexpected(
          FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to hold a tile")));
    }
    // The cache takes its own share of the tile before the next line moves the pointer into the
    // surface; the other way round it would store null.
    cache.emplace(ref.hash, tile);
    out.put_tiles(raster::TileEntry{coord, std::move(tile)});
  }
  return out;
}

std::expected<std::optional<raster::Surface>, FormatError> Loader::opt_surface(
    const std::optional<manifest::SurfaceM>& record) {
  if (!record) return std::optional<raster::Surface>{};
  auto s = surface(*record);
  if (!s) return fail(s);
  return std::optional<raster::Surface>{std::move(*s)};
}

std::expected<doc::LayerMask, FormatError> Loader::mask(const manifest::MaskM& record) {
  auto s = surface(record.surface);
  if (!s) return fail(s);
  return doc::LayerMask{std::move(*s), record.enabled, record.linked, record.density, record.feather};
}

std::expected<doc::Effects, FormatError> Loader::effects(const manifest::EffectsM& record) {
  doc::Effects e;
  e.enabled = record.enabled;
  e.items = record.items;
  auto raw = opt_blob(record.psd_raw);
  if (!raw) return fail(raw);
  e.psd_raw = std::move(*raw);
  if (record.reference) e.reference = geom::Point{record.reference->first, record.reference->second};
  return e;
}

std::expected<doc::AlphaChannel, FormatError> Loader::channel(const manifest::ChannelM& record) {
  auto s = surface(record.surface);
  if (!s) return fail(s);
  doc::AlphaChannel c;
  c.name = record.name;
  c.surface = std::move(*s);
  c.spot = record.spot;
  c.color = record.color;
  c.opacity = record.opacity;
  c.indicates = record.indicates;
  return c;
}

// Identity comes first, then the source, then the cached and optional parts. Objects that shared
// contents when saved must end up with equal contents ids here, whether or not the ids themselves
// are kept.
std::expected<doc::LayerContent, FormatError> Loader::smart(const manifest::SmartM& record) {
  doc::SmartObject s;
  if (record.contents_id) {
    const std::uint64_t stored = *record.contents_id;
    if (auto it = contents_ids_.find(stored); it != contents_ids_.end()) {
      s.contents_id = it->second;
    } else {
      // The first record with a given stored id decides what it becomes, and later ones find it in
      // `contents_ids_`. With `keep_ids_` set, 7 stays 7, while 0 is replaced by a drawn id that
      // the other records storing 0 then share.
      s.contents_id = keep_ids_ && stored != 0 ? stored : doc::draw_id();
      contents_ids_.emplace(stored, s.contents_id);
    }
  } else if (const auto* linked = std::get_if<manifest::LinkedSourceM>(&record.source);
             linked && !linked->path.empty()) {
    // Records without an id are grouped by link path: two links to the same path get one drawn id.
    // The 0 is only a placeholder, overwritten at once when the path is new. Embedded sources and
    // empty paths give nothing to group by, so each of those draws its own id.
    auto [it, fresh] = linked_contents_.try_emplace(linked->path, 0);
    if (fresh) it->second = doc::draw_id();
    s.contents_id = it->second;
  } else {
    s.contents_id = doc::draw_id();
  }

  if (const auto* e = std::get_if<manifest::EmbeddedSourceM>(&record.source)) {
    auto blob = fetch_->blob(e->blob);
    if (!blob) return fail(blob);
    s.source = doc::SmartSource::Embedded{e->file_name, std::move(*blob)};
  } else {
    s.source = doc::SmartSource::Linked{std::get<manifest::LinkedSourceM>(record.source).path};
  }
  copy_smart_fields(s, record);
  const auto blob = [this](const std::optional<std::string>& hash) { return opt_blob(hash); };
  if (auto r = load_cache_and_raw(*this, blob, s, record); !r) return fail(r);
  if (record.filter_mask) {
    auto m = mask(*record.filter_mask);
    if (!m) return fail(m);
    s.filter_mask = std::move(*m);
  }
  // A damaged warp mesh or perspective would only mislead the renderer: the placement falls back
  // to the plain transform instead of failing the whole document.
  if (record.warp && (!record.warp->mesh || record.warp->mesh->is_valid())) s.warp = record.warp;
  // One infinite or NaN value drops the whole perspective and leaves the field unset.
  if (record.perspective &&
      std::ranges::all_of(*record.perspective, [](double v) { return std::isfinite(v); }))
    s.perspective = record.perspective;
  return doc::LayerContent(std::move(s));
}

// The depth limit is tested on the layer itself, so an empty group at the deepest allowed level
// loads and its first child would fail. Testing before descending also bounds the recursion on
// hostile or damaged nesting.
std::expected<doc::Layer, FormatError> Loader::layer(const manifest::LayerM& record, std::size_t depth) {
  if (depth > MAX_GROUP_DEPTH) return std::unexpected(too_deep());
  std::vector<doc::Layer> children;
  if (const auto* g = std::get_if<manifest::GroupM>(&record.content)) {
    children.reserve(g->children.size());
    for (const manifest::LayerM& child : g->children) {
      auto c = layer(child, depth + 1);
      if (!c) return fail(c);
      children.push_back(std::move(*c));
    }
  }
  return layer_with(record, std::move(children));
}

// Takes children that are already built, so it does not recurse and does not check depth. They are
// used only when the record is a group; for other content they are dropped.
std::expected<doc::Layer, FormatError> Loader::layer_with(const manifest::LayerM& record,
                                                          std::vector<doc::Layer> children) {
  const auto blob = [this](const std::optional<std::string>& hash) { return opt_blob(hash); };
  std::expected<doc::LayerContent, FormatError> content = std::visit(
      [&](const auto& c) -> std::expected<doc::LayerContent, FormatError> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, manifest::RasterM>) {
          auto s = surface(c.surface);
          if (!s) return fail(s);
          return doc::LayerContent(std::move(*s));
        } else if constexpr (std::is_same_v<C, manifest::GroupM>) {
          return doc::LayerContent(doc::GroupContent{std::move(children), c.expanded, c.artboard});
        } else if constexpr (std::is_same_v<C, manifest::AdjustmentM>) {
          return doc::LayerContent(c.adjustment);
        } else if constexpr (std::is_same_v<C, manifest::FillM>) {
          return doc::LayerContent(c.fill);
        } else if constexpr (std::is_same_v<C, manifest::TextM>) {
          doc::TextLayer t;
          copy_text_fields(t, c);
          if (auto r = load_cache_and_raw(*this, blob, t, c); !r) return fail(r);
          return doc::LayerContent(std::move(t));
        } else if constexpr (std::is_same_v<C, manifest::ShapeM>) {
          doc::vector::ShapeLayer s;
          copy_shape_fields(s, c);
          if (auto r = load_cache_and_raw(*this, blob, s, c); !r) return fail(r);
          return doc::LayerContent(std::move(s));
        } else {
          return smart(c);
        }
      },
      record.content);
  if (!content) return fail(content);

  std::optional<doc::LayerMask> layer_mask;
  if (record.mask) {
    auto m = mask(*record.mask);
    if (!m) return fail(m);
    layer_mask = std::move(*m);
  }
  std::optional<doc::FillCache> fill_cache;
  if (record.fill_cache) {
    auto s = surface(record.fill_cache->surface);
    if (!s) return fail(s);
    fill_cache = doc::FillCache{record.fill_cache->fill, std::move(*s)};
  }
  std::vector<doc::PsdBlock> blocks;
  blocks.reserve(record.psd_blocks.size());
  for (const auto& [key_text, hash] : record.psd_blocks) {
    auto key = key4(key_text);
    if (!key) return fail(key);
    auto data = fetch_->blob(hash);
    if (!data) return fail(data);
    blocks.push_back(doc::PsdBlock{*key, std::move(*data)});
  }

  // No layer is ever given the id 0: one stored so is renewed like a repeated id, and the references
  // to it follow through `layer_ids_`.
  const doc::LayerId id = keep_ids_ && record.id != 0 ? doc::LayerId{record.id} : doc::LayerId::draw();
  // If a stored id occurs twice, the layer finished last takes over the entry, and comp states
  // naming that id follow it. Since children finish before their group, a group wins over a layer
  // inside it.
  layer_ids_.insert_or_assign(record.id, id);
  doc::Layer out(id, record.name, std::move(*content));
  copy_layer_fields(out, record);
  out.mask = std::move(layer_mask);
  out.fill_cache = std::move(fill_cache);
  out.psd_blocks = std::move(blocks);
  auto fx = effects(record.effects);
  if (!fx) return fail(fx);
  out.effects = std::move(*fx);

  if (record.video) {
    const manifest::VideoDataM& v = *record.video;
    doc::VideoData video;
    video.frames.reserve(v.frames.size());
    for (const manifest::SurfaceM& f : v.frames) {
      auto s = surface(f);
      if (!s) return fail(s);
      video.frames.push_back(std::move(*s));
    }
    // An absent list means no originals are kept. When the list is present, it must pair up one to
    // one with the edited frames, so 3 frames with 2 originals is refused as corrupt.
    if (v.original_frames) {
      if (v.original_frames->size() != v.frames.size())
        return std::unexpected(
            FormatError::corrupt("video original frame count differs from edited frame count"));
      video.original_frames.emplace();
      video.original_frames->reserve(v.original_frames->size());
      for (const manifest::SurfaceM& f : *v.original_frames) {
        auto s = surface(f);
        if (!s) return fail(s);
        video.original_frames->push_back(std::move(*s));
      }
    }
    copy_video_fields(video, v);
    out.video = std::move(video);
  }
  return out;
}

std::expected<doc::LayerComp, FormatError> Loader::comp(const manifest::LayerCompM& record) {
  doc::LayerComp c;
  copy_comp_fields(c, record);
  c.states.reserve(record.states.size());
  for (const manifest::CompStateM& st : record.states) {
    doc::CompLayerState s;
    if (st.appearance) {
      auto fx = effects(st.appearance->effects);
      if (!fx) return fail(fx);
      s.appearance = doc::CompAppearance{st.appearance->blend, st.appearance->opacity,
                                         st.appearance->fill_opacity, std::move(*fx)};
    }
    s.visible = st.visible;
    if (st.position) s.position = std::pair{(*st.position)[0], (*st.position)[1]};
    // A state whose layer is gone is kept rather than dropped, under an id from
    // `missing_layer_id`.
    s.layer = mapped_layer(st.layer);
    c.states.push_back(std::move(s));
  }
  return c;
}

// Raises `running` to the largest layer or contents id found in the tree; it never lowers it, so
// the caller's starting value acts as a floor. An empty list below the depth limit is accepted, in
// step with `layer`. After an error, `running` may already have been raised by the layers visited
// before it.
std::expected<void, FormatError> max_ids(const std::vector<manifest::LayerM>& layers, std::size_t depth,
                                         std::uint64_t& running) {
  if (depth > MAX_GROUP_DEPTH && !layers.empty()) return std::unexpected(too_deep());
  for (const manifest::LayerM& l : layers) {
    running = std::max(running, l.id);
    if (const auto* g = std::get_if<manifest::GroupM>(&l.content)) {
      if (auto r = max_ids(g->children, depth + 1, running); !r) return r;
    } else if (const auto* s = std::get_if<manifest::SmartM>(&l.content); s && s->contents_id) {
      running = std::max(running, *s->contents_id);
    }
  }
  return {};
}

}  // namespace ostrel::format::convert
