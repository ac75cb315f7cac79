/*
 * Opens a bundle whose tiles are decoded on demand. The conversion lists the tiles each surface
 * needs instead of reading them, a walk over records and document ties each list to its surface,
 * and supplying a rectangle then decodes and places the tiles it meets. Each successful supply is
 * to be matched by a release of the same rectangle, which drops tiles no other rectangle needs and
 * recycles their buffers. Surfaces needed whole are filled on open instead. One decoding routine
 * shares tiles still alive and marks what it has checked, so a final pass reads only the rest, and
 * errors are reported in the load's own order.
 */
#include "ostrel/format/store/lazy_bundle.hpp"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <utility>

#include "load_steps.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/format/convert/loader.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::format::store {

namespace {

bool meets(const geom::TileCoord& coord, const geom::Rect& rect) {
  return !coord.rect().intersect(rect).is_empty();
}

}  // namespace

// One surface of the document and the tiles its record names.
struct LazyBundle::Plan {
  // One place of a tile. Places with the same content and sample type share one index, in one
  // surface or across several.
  struct Ref {
    geom::TileCoord coord;
    std::uint32_t wanted = 0;  // index into wanted_
  };
  // Null until Pairing meets the record. A plan left without a surface still has its tiles decoded
  // and checked, but they are placed nowhere.
  raster::Surface* surface = nullptr;
  raster::Surface empty;  // the surface as stored without its tiles: format and default pixel
  std::vector<Ref> refs;
  std::map<geom::TileCoord, std::uint32_t> held;  // supplied rectangles meeting each held tile
  bool eager = false;  // holds all its tiles from open on
};

// Takes the tile references of the deferring conversion, with the checks of a read up front.
struct LazyBundle::Collector final : convert::DeferredTiles {
  LazyBundle* self;
  // Split by sample type, so the same hash under two sample types has two entries in wanted_.
  std::map<color::SampleType, std::unordered_map<std::string, std::uint32_t>> index;

  // The caller must pass first as true when a hash comes up for the first time with its sample
  // type; a later reference looks the index up and throws if it is not there.
  std::expected<void, FormatError> defer(const manifest::SurfaceM& record, geom::TileCoord coord,
                                         std::string_view hash, std::uint64_t len, bool first) override {
    auto& by_hash = index[record.format.sample];
    std::uint32_t at;
    if (first) {
      // Admission comes before the entry is added, so a refused tile never gets an index. If the
      // thirteenth distinct tile is refused, wanted_ holds 12, and open_with checks those 12
      // before it reports the refusal.
      if (auto r = self->fetch_.admit_tile(hash, len); !r) return r;
      at = static_cast<std::uint32_t>(self->wanted_.size());
      self->wanted_.push_back(Wanted{std::string(hash), len});
      by_hash.emplace(std::string(hash), at);
    } else {
      at = by_hash.at(std::string(hash));
    }
    // Plans are found by the record's address, so the records must not move between the conversion
    // and Pairing.
    auto [it, fresh] = self->plan_of_.try_emplace(&record, nullptr);
    if (fresh) {
      self->plans_.push_back(std::make_unique<Plan>());
      it->second = self->plans_.back().get();
    }
    it->second->refs.push_back(Plan::Ref{coord, at});
    return {};
  }
};

// Walks the records and the document they became side by side, giving each plan its surface.
class LazyBundle::Pairing {
 public:
  explicit Pairing(LazyBundle& self) : self_(self) {}

  // A record that referenced no tile has no plan and is passed over. The surface's address is
  // kept, so the document must already be where it will stay.
  void surface(const manifest::SurfaceM& record, raster::Surface& surface, bool eager = false) {
    const auto it = self_.plan_of_.find(&record);
    if (it == self_.plan_of_.end()) return;
    Plan& plan = *it->second;
    plan.surface = &surface;
    plan.empty = surface;  // no tiles yet: the format and default pixel as stored
    plan.eager = eager;
  }
  void surface(const std::optional<manifest::SurfaceM>& record, std::optional<raster::Surface>& surface) {
    if (record && surface) this->surface(*record, *surface);
  }
  void layers(const std::vector<manifest::LayerM>& records, std::vector<doc::Layer>& layers) {
    // Records and layers match by position, which holds because the conversion appends one layer
    // for each record in order.
    for (std::size_t i = 0; i < records.size() && i < layers.size(); ++i) layer(records[i], layers[i]);
  }
  void layer(const manifest::LayerM& r, doc::Layer& l) {
    if (const auto* g = std::get_if<manifest::GroupM>(&r.content); g && l.content.group())
      layers(g->children, l.content.group()->children);
    if (const auto* c = std::get_if<manifest::RasterM>(&r.content); c && l.content.raster())
      surface(c->surface, *l.content.raster());
    if (const auto* c = std::get_if<manifest::TextM>(&r.content); c && l.content.text())
      surface(c->cache, l.content.text()->cache);
    if (const auto* c = std::get_if<manifest::ShapeM>(&r.content); c && l.content.shape())
      surface(c->cache, l.content.shape()->cache);
    if (const auto* c = std::get_if<manifest::SmartM>(&r.content); c && l.content.smart()) {
      doc::SmartObject& s = *l.content.smart();
      surface(c->cache, s.cache);
      if (c->filter_mask && s.filter_mask) surface(c->filter_mask->surface, s.filter_mask->surface);
    }
    if (r.mask && l.mask) surface(r.mask->surface, l.mask->surface);
    if (r.fill_cache && l.fill_cache) surface(r.fill_cache->surface, l.fill_cache->surface);
    if (r.video && l.video) {
      for (std::size_t i = 0; i < r.video->frames.size() && i < l.video->frames.size(); ++i)
        surface(r.video->frames[i], l.video->frames[i]);
      if (r.video->original_frames && l.video->original_frames)
        for (std::size_t i = 0; i < r.video->original_frames->size() && i < l.video->original_frames->size(); ++i)
          surface((*r.video->original_frames)[i], (*l.video->original_frames)[i]);
    }
  }
  void document(const manifest::DocM& r, doc::Document& d) {
    layers(r.layers, d.layers);
    for (std::size_t i = 0; i < r.channels.size() && i < d.channels.size(); ++i)
      surface(r.channels[i].surface, d.channels[i].surface);
    if (r.quick_mask && d.quick_mask) surface(r.quick_mask->surface, d.quick_mask->surface);
    // Patterns are drawn from whole wherever a fill places them.
    for (std::size_t i = 0; i < r.patterns.size() && i < d.patterns.size(); ++i)
      surface(r.patterns[i].surface, d.patterns[i].surface, true);
    if (r.selection && d.selection) surface(*r.selection, *d.selection);
  }

 private:
  LazyBundle& self_;
};

// The source is kept by pointer and read long after opening, so it must outlive the bundle.
LazyBundle::LazyBundle(ByteSource& source, const LoadOptions& options)
    : source_(&source), fetch_(source, options) {}

LazyBundle::~LazyBundle() = default;

std::expected<std::unique_ptr<LazyBundle>, FormatError> LazyBundle::open(ByteSource& source,
                                                                         const LoadOptions& options) {
  return open_with(source, options, false);
}

// Opens without decoding a tile, not even those of eager surfaces or off the canvas;
// content_bounds or finish can still check them later.
std::expected<std::unique_ptr<LazyBundle>, FormatError> LazyBundle::open_described(
    ByteSource& source, const LoadOptions& options) {
  return open_with(source, options, true);
}

std::expected<std::unique_ptr<LazyBundle>, FormatError> LazyBundle::open_with(ByteSource& source,
                                                                              const LoadOptions& options,
                                                                              bool described) {
  auto m = read_checked_manifest(source, options);
  if (!m) return std::unexpected(std::move(m.error()));
  std::unique_ptr<LazyBundle> self(new LazyBundle(source, options));
  // The manifest moves to its final place before the conversion, since plan_of_ is keyed by the
  // addresses of its records.
  self->manifest_ = std::move(*m);
  manifest::DocM& d = self->manifest_.document;

  Collector collector;
  collector.self = self.get();
  convert::Loader loader(self->fetch_, options.keep_ids);
  loader.defer_tiles(collector);
  // A failure of the conversion comes after the tiles referenced before it, which a whole load
  // would have read, and failed on, first.
  if (auto r = decide_ids(d, options, loader); !r)
    return std::unexpected(self->first_failure(self->wanted_.size(), std::move(r.error())));
  auto converted = convert_document(d, self->fetch_, loader);
  if (!converted) return std::unexpected(self->first_failure(self->wanted_.size(), std::move(converted.error())));
  // The document is moved in first and paired afterwards, so that the plans point into document_
  // and not into the local result.
  self->document_ = std::move(*converted);
  // The list of tiles is complete only now, so the state kept for each tile is sized here.
  self->verified_.assign(self->wanted_.size(), 0);
  self->live_.resize(self->wanted_.size());
  Pairing(*self).document(d, *self->document_);

  if (described) {
    self->banded_ = true;
    return self;
  }
  // If drawing one band may need pixels from elsewhere, every surface is made eager, and supply
  // and release then do nothing.
  self->banded_ = compose::band_local(*self->document_);
  if (!self->banded_)
    for (auto& plan : self->plans_) plan->eager = true;
  // No band meets a tile off the canvas: it is checked now, and eager surfaces are filled.
  const geom::Rect canvas = geom::Rect::from_size(self->document_->size.width, self->document_->size.height);
  std::vector<std::uint32_t> off_canvas;
  for (const auto& plan : self->plans_)
    if (!plan->eager)
      for (const Plan::Ref& ref : plan->refs)
        if (!meets(ref.coord, canvas)) off_canvas.push_back(ref.wanted);
  // Tiles shared by several places are decoded once, in the load's order.
  std::ranges::sort(off_canvas);
  off_canvas.erase(std::unique(off_canvas.begin(), off_canvas.end()), off_canvas.end());
  if (auto checked = self->decode(off_canvas); !checked)
    return std::unexpected(self->first_failure(checked.error().first, std::move(checked.error().second)));
  // With eager set the rectangle is ignored, so an empty one will do.
  if (auto r = self->supply_plans({}, true); !r) return std::unexpected(std::move(r.error()));
  return self;
}

// Gives the tiles in the order of wanted, or the first failure in that order with its index in
// wanted_, not its position in the span. The indices should be distinct, as a tile repeated within
// one call can be read twice. verified_ and live_ must already cover them.
std::expected<std::vector<std::shared_ptr<raster::Tile>>, std::pair<std::size_t, FormatError>> LazyBundle::decode(
    std::span<const std::uint32_t> wanted) {
  std::vector<std::shared_ptr<raster::Tile>> out(wanted.size());
  std::vector<std::optional<FormatError>> failed(wanted.size());
  // Not a vector of bool: that packs its flags into shared bytes, and parallel workers writing
  // neighbouring ones would race.
  std::vector<char> read(wanted.size(), 0);
  std::vector<std::vector<std::uint8_t>> rooms(wanted.size());
  // Spare buffers are handed out before the parallel part, because spare_ has no lock. A tile
  // still alive needs none and is skipped.
  for (std::size_t i = 0; i < wanted.size() && !spare_.empty(); ++i) {
    const auto kept = spare_.find(static_cast<std::size_t>(wanted_[wanted[i]].len));
    if (kept == spare_.end() || kept->second.empty() || !live_[wanted[i]].expired()) continue;
    rooms[i] = std::move(kept->second.back());
    kept->second.pop_back();
  }
  const auto one = [&](std::size_t i) {
    const std::uint32_t w = wanted[i];
    // A tile that anyone still holds is shared, not read again, and does not count in decoded_.
    if ((out[i] = live_[w].lock())) return;
    read[i] = 1;
    // Each worker thread keeps its scratch buffer from one tile to the next.
    thread_local std::vector<std::uint8_t> scratch;
    auto bytes = fetch_.read_tile(wanted_[w].hash, wanted_[w].len, scratch, std::move(rooms[i]));
    if (!bytes) {
      failed[i] = std::move(bytes.error());
      return;
    }
    try {
      out[i] = std::make_shared<raster::Tile>(raster::Tile{std::move(*bytes)});
    } catch (const std::bad_alloc&) {
      failed[i] = FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to hold a tile"));
    }
  };
  if (source_->concurrent()) {
    base::parallel_for(wanted.size(), one);
  } else {
    for (std::size_t i = 0; i < wanted.size(); ++i) one(i);
  }
  // Shared state is written only here, after the workers are done. The walk stops at the first
  // failure, so tiles after it stay unverified even if they were read.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (failed[i]) return std::unexpected(std::pair{std::size_t{wanted[i]}, std::move(*failed[i])});
    verified_[wanted[i]] = 1;
    decoded_ += static_cast<std::uint64_t>(read[i]);
    // A weak reference: it lets later calls share the tile without keeping it in memory.
    live_[wanted[i]] = out[i];
  }
  return out;
}

// Checks the tiles below count that are not yet verified and returns the first error among them,
// or the fallback if there is none. If tile 40 failed while 7 is damaged and unread, 7 is
// reported, as a load in order would have met it first.
FormatError LazyBundle::first_failure(std::size_t count, FormatError fallback) {
  // Checked a few at a time, so that looking for the first failure holds few tiles at once.
  const std::size_t step = std::max<std::size_t>(4 * base::worker_count(), 16);
  std::vector<std::uint32_t> batch;
  for (std::size_t begin = 0; begin < count; begin += step) {
    batch.clear();
    for (std::size_t i = begin; i < std::min(count, begin + step); ++i)
      if (i >= verified_.size() || !verified_[i]) batch.push_back(static_cast<std::uint32_t>(i));
    // A conversion that fails gets here before open_with has sized these, and decode indexes both.
    if (verified_.size() < wanted_.size()) verified_.resize(wanted_.size(), 0);
    if (live_.size() < wanted_.size()) live_.resize(wanted_.size());
    if (auto r = decode(batch); !r) return std::move(r.error().second);
  }
  return fallback;
}

// Fills the eager surfaces whole, or the others where they meet the rectangle. Decoding comes
// before any count or surface changes, so a failed call leaves nothing to release.
std::expected<void, FormatError> LazyBundle::supply_plans(const geom::Rect& rect, bool eager) {
  std::vector<std::uint32_t> wanted;
  for (const auto& plan : plans_) {
    if (plan->eager != eager) continue;
    for (const Plan::Ref& ref : plan->refs)
      if (eager || meets(ref.coord, rect)) wanted.push_back(ref.wanted);
  }
  std::ranges::sort(wanted);
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  auto tiles = decode(wanted);
  if (!tiles) return std::unexpected(first_failure(tiles.error().first, std::move(tiles.error().second)));
  for (const auto& plan : plans_) {
    if (plan->eager != eager || !plan->surface) continue;
    for (const Plan::Ref& ref : plan->refs) {
      if (!eager && !meets(ref.coord, rect)) continue;
      // Counts this rectangle and places the tile only for the first one. Where two supplied
      // rectangles overlap the count reaches 2, the first release brings it to 1 and the tile
      // stays, and the second drops it.
      if (!eager && plan->held[ref.coord]++ > 0) continue;
      // wanted is sorted and free of duplicates, so the search gives the tile's position in the
      // decoded list.
      const auto at = std::ranges::lower_bound(wanted, ref.wanted) - wanted.begin();
      const std::shared_ptr<raster::Tile>& tile = (*tiles)[static_cast<std::size_t>(at)];
      plan->surface->put_tiles(raster::TileEntry{ref.coord, tile});
      // This extra owner keeps the tile until release can see that nobody else uses it and take
      // its buffer.
      if (!eager) supplied_.try_emplace(ref.wanted, tile);
    }
  }
  return {};
}

std::expected<void, FormatError> LazyBundle::supply(const geom::Rect& rect) {
  if (!banded_ || rect.is_empty()) return {};
  return supply_plans(rect, false);
}

// Undoes one supply of the same rectangle. One that was never supplied would lower counts that
// belong to others.
void LazyBundle::release(const geom::Rect& rect) {
  if (!banded_ || rect.is_empty()) return;
  for (const auto& plan : plans_) {
    if (plan->eager || !plan->surface) continue;
    // Surfaces that lose no tile are left as they are, which saves making them again.
    bool dropped = false;
    for (const Plan::Ref& ref : plan->refs) {
      if (!meets(ref.coord, rect)) continue;
      const auto it = plan->held.find(ref.coord);
      if (it == plan->held.end()) continue;
      if (--it->second == 0) {
        plan->held.erase(it);
        dropped = true;
      }
    }
    if (!dropped) continue;
    // The surface is made again from the tiles still held: it has no call that drops one tile.
    raster::Surface kept = plan->empty;
    for (const auto& [coord, tile] : plan->surface->tiles())
      if (plan->held.contains(coord)) kept.put_tiles(raster::TileEntry{coord, tile});
    *plan->surface = std::move(kept);
  }
  // A tile no surface and no one else holds any more gives its buffer to the next band.
  spare_.clear();
  // Runs after the surfaces have been made again, since their references would otherwise keep the
  // use count above 1. A tile still shared stays listed and is looked at again on the next
  // release.
  for (auto it = supplied_.begin(); it != supplied_.end();) {
    if (it->second.use_count() == 1) {
      std::vector<std::uint8_t>& data = it->second->data;
      // Filed by byte length, which is how decode looks for a buffer that fits.
      spare_[data.size()].push_back(std::move(data));
      it = supplied_.erase(it);
    } else {
      ++it;
    }
  }
}

// Measures every planned surface while holding one batch of tiles at a time, and leaves the
// document's own surfaces untouched. Success also marks all tiles verified, so finish then has
// nothing to read.
std::expected<std::map<const raster::Surface*, geom::Rect>, FormatError> LazyBundle::content_bounds(
    const std::function<void()>& batch_done) {
  // The places of each distinct tile, by its index in the load's order.
  std::vector<std::vector<std::pair<Plan*, geom::TileCoord>>> places(wanted_.size());
  for (const auto& plan : plans_)
    for (const Plan::Ref& ref : plan->refs) places[ref.wanted].emplace_back(plan.get(), ref.coord);
  std::map<const raster::Surface*, geom::Rect> bounds;
  // Entered up front, so the result has each paired surface even if no content is found in it.
  for (const auto& plan : plans_)
    if (plan->surface) bounds.emplace(plan->surface, geom::Rect{});
  // Four tiles for each worker but at least 16: 2 workers give 16, 8 workers give 32.
  const std::size_t step = std::max<std::size_t>(4 * base::worker_count(), 16);
  std::vector<std::uint32_t> batch;
  std::map<Plan*, raster::Surface> held;
  for (std::size_t begin = 0; begin < wanted_.size(); begin += step) {
    batch.clear();
    for (std::size_t i = begin; i < std::min(wanted_.size(), begin + step); ++i)
      batch.push_back(static_cast<std::uint32_t>(i));
    auto tiles = decode(batch);
    if (!tiles) return std::unexpected(std::move(tiles.error().second));
    // Each surface's tiles of the batch at their places, measured as the whole surface would be:
    // its bounds are the union of its tiles'.
    for (std::size_t k = 0; k < batch.size(); ++k)
      for (const auto& [plan, coord] : places[batch[k]]) {
        if (!plan->surface) continue;
        // A scratch surface with the stored format and default pixel, so its content is judged as
        // in the real one.
        auto [it, fresh] = held.try_emplace(plan, plan->empty);
        it->second.put_tiles(raster::TileEntry{coord, (*tiles)[k]});
      }
    for (auto& [plan, surface] : held) {
      geom::Rect& b = bounds[plan->surface];
      b = b.union_with(surface.content_bounds());
    }
    // The batch's tiles are let go before the callback runs and before the next batch is decoded.
    held.clear();
    tiles->clear();
    if (batch_done) batch_done();
  }
  return bounds;
}

// Reads the tiles that were never verified, only to check them. Until this succeeds, damage in a
// tile no rectangle met can go unnoticed.
std::expected<void, FormatError> LazyBundle::finish() {
  std::vector<std::uint32_t> left;
  for (std::size_t i = 0; i < wanted_.size(); ++i)
    if (!verified_[i]) left.push_back(static_cast<std::uint32_t>(i));
  if (left.empty()) return {};
  // Only unchecked tiles remain to fail; the first of them in the load's order is the one reported.
  const std::size_t step = std::max<std::size_t>(4 * base::worker_count(), 16);
  // With 50 tiles left and a step of 32, the batches are 32 and 18. Each is dropped before the
  // next is read.
  for (std::size_t begin = 0; begin < left.size(); begin += step) {
    const std::span<const std::uint32_t> batch(left.data() + begin, std::min(step, left.size() - begin));
    if (auto r = decode(batch); !r) return std::unexpected(std::move(r.error().second));
  }
  return {};
}

}  // namespace ostrel::format::store
