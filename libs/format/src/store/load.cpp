#include "ostrel/format/store/load.hpp"

#include <fmt/format.h>

#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "load_steps.hpp"
#include "manifest_watch.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_keys.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document_ids.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/format/convert/hex.hpp"
#include "ostrel/format/convert/loader.hpp"
#include "ostrel/format/manifest/io.hpp"
#include "ostrel/format/store/fetch.hpp"
#include "ostrel/format/store/json_depth.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::format::store {

namespace {

using base::format_number;
using base::json::Value;

template <class T>
std::unexpected<FormatError> fail(std::expected<T, FormatError>& r) {
  return std::unexpected(std::move(r.error()));
}

// Takes the array at `pointer` out of `root`, leaving an empty one; nothing when there is none.
std::vector<Value> detach(Value& root, const char* pointer) {
  Value::json_pointer ptr(pointer);
  if (!root.contains(ptr)) return {};
  Value& at = root[ptr];
  if (!at.is_array()) return {};
  std::vector<Value> out = std::move(at.get_ref<Value::array_t&>());
  at = Value::array();
  return out;
}

std::expected<void, FormatError> check_version(const Value& root) {
  const FormatError none = FormatError::corrupt("manifest has no format_version");
  if (!root.is_object()) return std::unexpected(none);
  auto it = root.find("format_version");
  if (it == root.end() || !it->is_number_unsigned()) {
    // Non-negative integers parse as unsigned; negative, fractional and other values have none.
    if (it == root.end() || !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
      return std::unexpected(none);
  }
  const std::uint64_t v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(FormatError::corrupt("format_version out of range"));
  if (v == 0) return std::unexpected(FormatError::corrupt("format_version 0 is invalid"));
  if (v != manifest::FORMAT_VERSION)
    return std::unexpected(FormatError::too_new(static_cast<std::uint32_t>(v), manifest::FORMAT_VERSION));
  return {};
}

// The tiles the conversion will ask for, in the order it asks: the surfaces of each layer after
// those of its children, then channels, quick mask, patterns and selection. A tile named again is
// listed again; the fetcher reads it once.
class WantedTiles {
 public:
  std::vector<LoadFetch::TileWant> list;

  void surface(const manifest::SurfaceM& s) {
    const std::uint64_t len = static_cast<std::uint64_t>(s.format.bytes_per_pixel()) * raster::TILE_PIXELS;
    for (const manifest::TileRef& ref : s.tiles) list.push_back({ref.hash, len});
  }
  void surface(const std::optional<manifest::SurfaceM>& s) {
    if (s) surface(*s);
  }
  void layers(const std::vector<manifest::LayerM>& records) {
    for (const manifest::LayerM& l : records) layer(l);
  }
  void layer(const manifest::LayerM& l) {
    if (const auto* g = std::get_if<manifest::GroupM>(&l.content)) layers(g->children);
    if (const auto* r = std::get_if<manifest::RasterM>(&l.content)) surface(r->surface);
    if (const auto* t = std::get_if<manifest::TextM>(&l.content)) surface(t->cache);
    if (const auto* sh = std::get_if<manifest::ShapeM>(&l.content)) surface(sh->cache);
    if (const auto* sm = std::get_if<manifest::SmartM>(&l.content)) {
      surface(sm->cache);
      if (sm->filter_mask) surface(sm->filter_mask->surface);
    }
    if (l.mask) surface(l.mask->surface);
    if (l.fill_cache) surface(l.fill_cache->surface);
    if (l.video) {
      for (const manifest::SurfaceM& f : l.video->frames) surface(f);
      if (l.video->original_frames)
        for (const manifest::SurfaceM& f : *l.video->original_frames) surface(f);
    }
  }
  void document(const manifest::DocM& d) {
    layers(d.layers);
    for (const manifest::ChannelM& c : d.channels) surface(c.surface);
    if (d.quick_mask) surface(d.quick_mask->surface);
    for (const manifest::PatternM& p : d.patterns) surface(p.surface);
    surface(d.selection);
  }
};

// Lets go of parsed values, however they are left, without the JSON library's own teardown (see
// base::json::release).
class Released {
 public:
  explicit Released(Value& one) : one_(&one) {}
  explicit Released(std::vector<Value>& many) : many_(&many) {}
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (one_) base::json::release(*one_);
    if (many_)
      for (Value& v : *many_) base::json::release(v);
  }

 private:
  Value* one_ = nullptr;
  std::vector<Value>* many_ = nullptr;
};

}  // namespace

std::expected<manifest::LayerM, FormatError> layer_from_json(const Value& value,
                                                             std::vector<manifest::LayerM> children) {
  auto layer = manifest::read_layer(value);
  if (!layer) return fail(layer);
  // Children of any other kind were read (their errors count) but are not kept.
  if (auto* group = std::get_if<manifest::GroupM>(&layer->content)) group->children = std::move(children);
  return layer;
}

std::expected<std::vector<manifest::LayerM>, FormatError> layers_from_json(std::vector<Value> values) {
  const Released released(values);
  std::vector<manifest::LayerM> out;
  out.reserve(values.size());
  for (Value& v : values) {
    auto children = layers_from_json(detach(v, "/content/children"));
    if (!children) return fail(children);
    auto layer = layer_from_json(v, std::move(*children));
    if (!layer) return fail(layer);
    base::json::release(v);
    out.push_back(std::move(*layer));
  }
  return out;
}

namespace {

// The records of the manifest's text; `bytes` (the text's own) are let go once it is parsed.
std::expected<manifest::Manifest, FormatError> manifest_from_text(std::string_view text,
                                                                  std::vector<std::uint8_t>& bytes,
                                                                  const LoadOptions& options) {
  // The depth is already bounded: the parser's own limit only has to admit it. Members no record
  // reads are never built, however much of the text they take, and the lists of those it reads are
  // judged as they grow.
  const int depth = static_cast<int>(MAX_JSON_DEPTH) + 2;
  const base::json::Keys* keys = manifest::keys();
  ManifestWatch watch(options);
  auto parsed = keys ? base::json::parse(text, *keys, watch, base::json::Duplicates::LastWins, depth)
                     : base::json::parse(text, base::json::Duplicates::LastWins, depth);
  if (!parsed && parsed.error().message().empty() && watch.refusal()) {
    // The version is checked before any record is read, as on the whole value: the text is read
    // again for it alone, the rest for its syntax.
    static const base::json::Keys version_only{true, {{"format_version", nullptr}}, nullptr};
    auto version = base::json::parse(text, version_only, base::json::Duplicates::LastWins, depth);
    bytes.clear();
    bytes.shrink_to_fit();
    if (version)
      if (auto v = check_version(*version); !v) return fail(v);
    return std::unexpected(*watch.refusal());
  }
  bytes.clear();
  bytes.shrink_to_fit();
  if (!parsed) return std::unexpected(FormatError::json(std::move(parsed.error())));
  Value& root = *parsed;
  const Released root_released(root);
  if (auto v = check_version(root); !v) return fail(v);

  std::vector<Value> layer_values = detach(root, "/document/layers");
  const Released layers_released(layer_values);
  auto read = manifest::read_manifest(root);
  if (!read) return fail(read);
  base::json::release(root);
  manifest::Manifest m = std::move(*read);
  auto layers = layers_from_json(std::move(layer_values));
  if (!layers) return fail(layers);
  m.document.layers = std::move(*layers);
  return m;
}

}  // namespace

std::expected<manifest::Manifest, FormatError> read_checked_manifest(ByteSource& source, const LoadOptions& options) {
  auto bytes = source.get("manifest.json", options.max_manifest_bytes);
  if (!bytes) return fail(bytes);
  if (nested_deeper_than(*bytes, MAX_JSON_DEPTH)) return std::unexpected(json_too_deep());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::size_t text_bytes = text.size();
  std::optional<manifest::Manifest> read_whole;
  try {
    auto read = manifest_from_text(text, *bytes, options);
    if (!read) return fail(read);
    read_whole = std::move(*read);
  } catch (const std::bad_alloc&) {
    // What the parse and the records had built is gone already, element by element.
    return std::unexpected(FormatError::limit(
        fmt::format("not enough memory to read the manifest ({} bytes of JSON)", format_number(text_bytes))));
  }
  manifest::Manifest m = std::move(*read_whole);
  manifest::DocM& d = m.document;

  if (auto canvas = check_canvas(d.size.width, d.size.height, options); !canvas) return fail(canvas);
  return m;
}

std::expected<void, FormatError> decide_ids(const manifest::DocM& d, const LoadOptions& options,
                                            convert::Loader& loader) {
  if (!options.keep_ids) return {};
  std::uint64_t largest = d.id;
  if (auto r = convert::max_ids(d.layers, 0, largest); !r) return r;
  loader.set_keep_ids(doc::keep_stored_ids(largest));
  return {};
}

std::expected<doc::Document, FormatError> convert_document(manifest::DocM& d, LoadFetch& fetch,
                                                           convert::Loader& loader) {
  const std::uint32_t w = d.size.width, h = d.size.height;
  const bool keep = loader.keep_ids();

  doc::Document out(keep && d.id != 0 ? d.id : doc::draw_id(), d.name, w, h, d.mode, d.depth);
  out.layers.reserve(d.layers.size());
  for (const manifest::LayerM& record : d.layers) {
    auto layer = loader.layer(record, 0);
    if (!layer) return fail(layer);
    out.layers.push_back(std::move(*layer));
  }
  for (const manifest::ChannelM& record : d.channels) {
    auto c = loader.channel(record);
    if (!c) return fail(c);
    out.channels.push_back(std::move(*c));
  }
  if (d.quick_mask) {
    auto c = loader.channel(*d.quick_mask);
    if (!c) return fail(c);
    out.quick_mask = std::move(*c);
  }

  const manifest::MetadataM& md = d.metadata;
  out.metadata.xmp = md.xmp;
  out.metadata.text = md.text;
  if (md.exif) {
    auto b = fetch.blob(*md.exif);
    if (!b) return fail(b);
    out.metadata.exif = std::move(*b);
  }
  for (const manifest::PsdResourceM& r : md.psd_resources) {
    auto b = fetch.blob(r.blob);
    if (!b) return fail(b);
    out.metadata.psd_resources.push_back(doc::PsdResource{r.id, r.name, std::move(*b)});
  }
  for (const manifest::PsdBlockM& g : md.psd_global_blocks) {
    auto sig = convert::key4(g.signature);
    if (!sig) return fail(sig);
    auto key = convert::key4(g.key);
    if (!key) return fail(key);
    auto b = fetch.blob(g.blob);
    if (!b) return fail(b);
    out.metadata.psd_global_blocks.push_back(doc::PsdBlock{*key, std::move(*b), *sig});
  }

  for (const manifest::NamedPathM& p : d.paths) {
    doc::vector::NamedPath np{p.name, p.path, nullptr};
    if (p.psd_raw) {
      auto b = fetch.blob(*p.psd_raw);
      if (!b) return fail(b);
      np.psd_raw = std::move(*b);
    }
    out.paths.push_back(std::move(np));
  }

  for (const manifest::PatternM& p : d.patterns) {
    if (p.width == 0 || p.height == 0)
      return std::unexpected(FormatError::corrupt(
          fmt::format("pattern `{}` is {}×{} px", p.name, format_number(p.width), format_number(p.height))));
    constexpr std::uint32_t MAX_PATTERN_SIDE = 30'000;
    if (p.width > MAX_PATTERN_SIDE || p.height > MAX_PATTERN_SIDE)
      return std::unexpected(FormatError::limit(
          fmt::format("pattern `{}` is {}×{} px (max {} per side)", p.name, format_number(p.width),
                      format_number(p.height), format_number(MAX_PATTERN_SIDE))));
    auto s = loader.surface(p.surface);
    if (!s) return fail(s);
    doc::Pattern pattern;
    pattern.id = p.id;
    pattern.name = p.name;
    pattern.width = p.width;
    pattern.height = p.height;
    pattern.surface = std::move(*s);
    out.patterns.push_back(std::move(pattern));
  }

  for (const manifest::LayerCompM& c : d.layer_comps) {
    auto comp = loader.comp(c);
    if (!comp) return fail(comp);
    out.layer_comps.push_back(std::move(*comp));
  }
  if (d.last_document_state) {
    auto comp = loader.comp(*d.last_document_state);
    if (!comp) return fail(comp);
    out.last_document_state = std::move(*comp);
  }

  out.slices = std::move(d.slices);
  for (doc::slices::Slice& s : out.slices.list) {
    if (!s.layer) continue;
    if (auto it = loader.layer_ids().find(s.layer->value); it != loader.layer_ids().end()) {
      s.layer = it->second;
    } else {
      s.layer.reset();
      if (s.origin == doc::slices::SliceOrigin::Layer) s.origin = doc::slices::SliceOrigin::User;
    }
  }
  out.variables = std::move(d.variables);
  for (doc::variables::VariableDef& def : out.variables.defs)
    if (!keep || def.layer.value == 0) def.layer = loader.mapped_layer(def.layer.value);

  out.resolution_dpi = d.resolution_dpi;
  // A bundle stores a resolution for every document; the default is one nobody gave.
  out.resolution_given = d.resolution_dpi != doc::DEFAULT_RESOLUTION;
  if (d.icc_profile) {
    auto b = fetch.blob(*d.icc_profile);
    if (!b) return fail(b);
    out.icc_profile = std::move(*b);
  }
  if (d.profile_before_linear) {
    auto b = fetch.blob(*d.profile_before_linear);
    if (!b) return fail(b);
    out.profile_before_linear = std::move(*b);
  }
  out.guides = std::move(d.guides);
  out.ruler_origin = geom::Point{d.ruler_origin[0], d.ruler_origin[1]};
  auto selection = loader.opt_surface(d.selection);
  if (!selection) return fail(selection);
  out.selection = std::move(*selection);
  out.work_path = std::move(d.work_path);
  out.clipping_path = std::move(d.clipping_path);
  out.quick_mask_unselected = d.quick_mask_unselected;
  out.color_table = std::move(d.color_table);
  out.duotone = std::move(d.duotone);
  out.global_light = d.global_light;
  out.last_applied_comp = d.last_applied_comp;
  out.timeline = std::move(d.timeline);
  out.file_encoding = std::move(d.file_encoding);
  out.measurement = std::move(d.measurement);
  out.notes = std::move(d.notes);
  out.text_styles = std::move(d.text_styles);

  // Layer ids are unique within a document: a bundle that repeats a stored id (written by hand or
  // by another program) keeps it on the first layer in tree order and gives the others fresh ones.
  if (keep) doc::ensure_unique_ids(out);
  return out;
}

std::expected<doc::Document, FormatError> load(ByteSource& source, const LoadOptions& options) {
  auto m = read_checked_manifest(source, options);
  if (!m) return fail(m);
  manifest::DocM& d = m->document;
  LoadFetch fetch(source, options);
  convert::Loader loader(fetch, options.keep_ids);
  if (auto r = decide_ids(d, options, loader); !r) return fail(r);
  // The pixels are read, decoded and checked ahead on the pool; the conversion below takes each
  // tile as it comes to it, with the checks and failures it would have met reading it then.
  {
    WantedTiles wanted;
    wanted.document(d);
    fetch.read_ahead(wanted.list);
  }
  return convert_document(d, fetch, loader);
}

}  // namespace ostrel::format::store
