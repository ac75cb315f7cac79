// Smart objects on export: where a smart object's source comes from (an embedded file, a linked
// record the file already carries, or an external file that gets embedded), a native document
// embedded as a nested PSB, the placed-layer record that names the source, and the document-level
// linked-file and filter-effects blocks brought up to date afterwards.

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/algo/placement.hpp"
#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/io/linked_reads.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "psd/content_blocks.hpp"
#include "psd/export_context.hpp"
#include "psd/layer_records.hpp"
#include "psd/smart_filters.hpp"
#include "psd/smart_place.hpp"

namespace ostrel::io::psd_export {
namespace {

using psd::code;
using psd::Code;
namespace d = psd::descriptor;

// Building the list of known sources, rebuilding the blocks and copying a record all go by this
// test, so they agree on which blocks hold linked files.
bool linked_key(const psd::Code& key) {
  return key == code("lnk2") || key == code("lnk3") || key == code("lnkD") || key == code("lnkE");
}
bool fx_key(const psd::Code& key) {
  return key == code("FEid") || key == code("FXid");
}

// The byte order is fixed by the shifts, low byte first, so the ids hashed from these bytes are
// the same on every machine: 1 gives 01 and seven zeros.
psd::Bytes le64(std::uint64_t v) {
  psd::Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

// Gathers what the imported blocks offer before any layer is written: the ids of their linked
// files, their filter cache items, and which layer may go on using which id. smart_blocks reads
// these tables and finish writes the blocks out.
SmartOut SmartOut::make(std::vector<GlobalBlockOut> imported_blocks, const doc::Document& document,
                        std::uint32_t depth) {
  SmartOut out;
  out.imported_blocks = std::move(imported_blocks);
  out.depth = depth;
  for (const auto& b : out.imported_blocks) {
    if (!b.data) continue;
    if (linked_key(b.key))
      for (auto& id : linked::block_uuids(*b.data)) out.link_ids.insert(std::move(id));
    if (fx_key(b.key))
      if (auto fx = psd::filter_effects::FilterEffects::parse(*b.data))
        for (auto& item : fx->items) out.imported_fx.push_back(std::move(item));
  }
  // The first layer to claim an imported source or placed-layer id keeps it: layers that came
  // from a Photoshop file first, then the others, each by ascending id.
  std::vector<const doc::Layer*> layers;
  // The lambda gets itself as an argument because it cannot name itself. The pointers it collects
  // go into the document, whose layer lists must stay unchanged while they are used.
  const auto collect = [&](const auto& self, const std::vector<doc::Layer>& list) -> void {
    for (const doc::Layer& l : list) {
      layers.push_back(&l);
      if (const auto* g = l.content.group()) self(self, g->children);
    }
  };
  collect(collect, document.layers);
  std::stable_sort(layers.begin(), layers.end(), [](const doc::Layer* a, const doc::Layer* b) {
    // False sorts before true, so a layer with a psd_id and id 9 comes before one without a psd_id
    // and id 2.
    return std::pair{!a->psd_id.has_value(), a->id.value} < std::pair{!b->psd_id.has_value(), b->id.value};
  });
  for (const doc::Layer* l : layers) {
    const doc::SmartObject* so = l->content.smart();
    if (!so || !so->source.linked() || !so->psd_raw) continue;
    const auto placed = smart_map::parse_sold(*so->psd_raw);
    // Only a record that still names the layer's present source makes a claim; a relinked layer
    // leaves the ids to others.
    if (!placed || placed->id != so->source.linked()->path) continue;
    // try_emplace leaves an existing entry alone, so the sort order above decides who owns an id.
    out.path_owners.try_emplace(placed->id, so->contents_id);
    // A record with an empty placed id cannot be claimed by that id, so the claim goes by the
    // contents id instead.
    if (!placed->placed.empty())
      out.placed_layers.try_emplace(placed->placed, l->id);
    else
      out.content_layers.try_emplace(so->contents_id, l->id);
  }
  return out;
}

// Has to run after smart_blocks has seen the layers: the sources in use, the reused cache items,
// the new files and the copied records are filled in there. Blocks of other kinds pass through in
// their order.
std::vector<GlobalBlockOut> SmartOut::finish(const std::vector<GlobalBlockOut>& imported) {
  std::vector<GlobalBlockOut> out;
  bool lnk2_seen = false, fx_added = false;
  // Linked files no layer uses are left out, unless write_back has put out a raw record whose
  // source was never noted as used.
  const auto keep = [&](const std::string& id) { return !prune_links || used_sources.contains(id); };
  for (const auto& b : imported) {
    if (!b.data) {
      out.push_back(b);
      continue;
    }
    if (linked_key(b.key)) {
      // New files join the first "lnk2" block only; handing them to each one would write them
      // several times.
      const bool first_lnk2 = b.key == code("lnk2") && !lnk2_seen;
      if (b.key == code("lnk2")) lnk2_seen = true;
      // Without a result the imported block goes out as it was. A result with no spans left drops
      // the block.
      auto rebuilt = linked::rebuild_block_spans(b.data, keep, first_lnk2 ? &new_files : nullptr);
      if (!rebuilt)
        out.push_back(b);
      else if (!rebuilt->empty())
        out.push_back(GlobalBlockOut{b.signature, b.key, nullptr, std::move(*rebuilt)});
    } else if (fx_key(b.key)) {
      auto fx = psd::filter_effects::FilterEffects::parse(*b.data);
      if (!fx) {
        out.push_back(b);
        continue;
      }
      const std::size_t before = fx->items.size();
      // Only items of layers whose record is reused stay. A changed layer gets its item from
      // new_fx, under the id its new record names.
      std::erase_if(fx->items, [&](const auto& item) { return !reused_fx.contains(item.id); });
      bool added = false;
      if (!fx_added && !new_fx.empty()) {
        fx->items.insert(fx->items.end(), new_fx.begin(), new_fx.end());
        fx_added = added = true;
      }
      // The imported bytes are kept when nothing changed. The count alone would not show it: one
      // item removed and one added leaves it equal, hence the added flag.
      if (fx->items.size() == before && !added)
        out.push_back(b);
      else if (!fx->items.empty())
        out.push_back(GlobalBlockOut{b.signature, b.key, doc::share_bytes(padded_fx(*fx))});
    } else {
      out.push_back(b);
    }
  }
  // With no imported "lnk2" block to join, the new files get a block of their own.
  if (!lnk2_seen && !new_files.empty()) {
    GlobalBlockOut block{code("8BIM"), code("lnk2"), nullptr, {}};
    for (const auto& f : new_files)
      for (psd::SharedSpan& piece : linked::linked_file_spans(f)) block.spans.push_back(std::move(piece));
    out.push_back(std::move(block));
  }
  // A copied record joins the block with the same signature and key, or becomes a new block when
  // there is none.
  for (const auto& [key, record] : added_records) {
    const auto it = std::find_if(out.begin(), out.end(), [&](const GlobalBlockOut& b) {
      return b.signature == record.signature && b.key == record.key;
    });
    if (it == out.end()) {
      out.push_back(record);
      continue;
    }
    // Data is turned into the first span before another is appended, since global_block ignores
    // the data once there are spans.
    if (it->spans.empty()) {
      if (it->data) it->spans.push_back(psd::SharedSpan::of(it->data));
      it->data = nullptr;
    }
    it->spans.push_back(psd::SharedSpan::of(record.data));
  }
  // Reached when no readable filter block was there to take the new items.
  if (!fx_added && !new_fx.empty()) {
    psd::filter_effects::FilterEffects fx;
    fx.version = 3;
    fx.items = new_fx;
    out.push_back(GlobalBlockOut{code("8BIM"), code("FEid"), doc::share_bytes(padded_fx(fx))});
    // The mask block is added only beside a newly made filter block, and only when the imported
    // blocks brought none.
    if (std::none_of(out.begin(), out.end(), [](const GlobalBlockOut& b) { return b.key == code("FMsk"); }))
      out.push_back(
          GlobalBlockOut{code("8BIM"), code("FMsk"),
                         doc::share_bytes(psd::Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x32})});
  }
  return out;
}

// Makes a file's bytes an embedded source: native documents are exported to a PSB first, other
// files go in as they are. The result names the source and its size, while the file itself waits
// in smart.new_files for finish.
std::expected<Source, std::string> Ex::embed(std::uint64_t contents_id, const std::string& file_name,
                                             const doc::SharedBytes& shared, bool must_read) {
  const psd::ByteView bytes = shared ? psd::ByteView(*shared) : psd::ByteView();
  const std::string digest = format::store::hash_bytes(bytes);
  // The same contents asked for again give the same answer, failures included, so a nested
  // document is exported and its warnings reported only once. A changed digest under the same
  // contents id is a new entry.
  const auto key = std::pair{contents_id, digest};
  if (const auto it = smart.embed_cache.find(key); it != smart.embed_cache.end()) return it->second;

  // The work sits in a lambda so that each early error return still reaches the caching below.
  auto result = [&]() -> std::expected<std::pair<Source, linked::LinkedFile>, std::string> {
    if (format::is_qelpak(bytes)) {
      // Each nested export runs one level deeper. A document at depth 8 can therefore embed no
      // further native document, which ends a chain that would otherwise exhaust the stack.
      if (smart.depth >= 8) return std::unexpected(fmt::format("smart objects nest more than {} deep", 8));
      format::LoadOptions limits;  // the native loader's own bounds, ids kept
      auto nested = format::load_from_bytes_with(bytes, limits);
      if (!nested)
        return std::unexpected(fmt::format("its contents can't be read: {}", nested.error().message()));
      PsdExportOptions options;
      options.base_folder = base_folder;
      options.compression = psd::Compression::Rle;
      options.force_psb = true;
      // The nested export has a SmartOut depth of one more than this one and gets empty hooks, so
      // the callbacks of the outer save are not handed to it.
      PsdExport inner = document_to_psd_nested(*nested, options, smart.depth + 1, ExportHooks{});
      // What reading and encoding the contents freed (the contents read once more to weigh them,
      // each band's packed rows before they were joined) would stay resident in the allocator's
      // free blocks beside the file made next, as much of it as the order the workers freed it in
      // left where that file does not reuse it: it goes back to the system first, so the file
      // grows beside what is held alone, the same on every run.
      base::block_heap::trim();
      base::trim_small_blocks(std::size_t{16} << 20);
      auto psb = inner.file.to_bytes();
      if (!psb)
        return std::unexpected(fmt::format("its contents can't be written: {}", psb.error().message()));
      // Only the last extension is cut: "a.b.x" gives "a.b", later named "a.b.psb". A name without
      // a dot is kept whole.
      const std::size_t dot = file_name.find_last_of('.');
      const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
      for (const std::string& w : inner.warnings)
        warnings.push_back(fmt::format("smart object {}: {}", stem, w));
      Source s;
      s.width = nested->size.width;
      s.height = nested->size.height;
      s.resolution = nested->resolution_dpi;
      return std::pair{s, linked::LinkedFile{{}, stem + ".psb", doc::share_bytes(std::move(*psb))}};
    }
    Source s;
    // The exporting document's resolution stands in until the file's own is known.
    s.resolution = resolution;
    if (auto g = io::linked::source_geometry(file_name, bytes)) {
      s.width = g->width;
      s.height = g->height;
      s.resolution = g->resolution;
    } else if (must_read) {
      // Without must_read an unreadable size is no error: the file is embedded all the same, and
      // smart_blocks takes the size from the layer if none is known.
      return std::unexpected(g.error());
    }
    return std::pair{s, linked::LinkedFile{{}, file_name, shared}};
  }();

  // The empty error is only a starting value; both branches below replace it.
  std::expected<Source, std::string> stored = std::unexpected(std::string());
  if (!result) {
    stored = std::unexpected(result.error());
  } else {
    auto& [source, file] = *result;
    const psd::Bytes seed = le64(contents_id);
    // The id comes from the contents id and the bytes as written, for a native document those of
    // its PSB. Equal files of two smart objects therefore get different ids, while saving the same
    // bytes again gives the same one.
    const psd::ByteView parts[] = {seed, file.data ? psd::ByteView(*file.data) : psd::ByteView()};
    source.id = linked::uuid_from(linked::digest_of(parts));
    file.id = source.id;
    // A source the imported blocks already carry, or one added earlier in this save, is not stored
    // a second time under the same id.
    const bool known = smart.link_ids.contains(source.id) ||
                       std::any_of(smart.new_files.begin(), smart.new_files.end(),
                                   [&](const linked::LinkedFile& f) { return f.id == source.id; });
    if (!known) smart.new_files.push_back(std::move(file));
    stored = source;
  }
  // Failures are stored too, so a later layer with the same contents gets the same message without
  // a second attempt.
  smart.embed_cache.emplace(key, stored);
  return stored;
}

namespace {

// Write-back keys chosen by the record's signature.
void write_back(Ex& ex, const psd::Bytes& raw, Kept& kept) {
  // The raw record may name a source that used_sources does not list. Pruning is turned off for
  // the whole save so that its file is not dropped.
  ex.smart.prune_links = false;
  // At most four bytes are taken, so a shorter record gives a shorter head and ends in the last
  // branch.
  const std::string head(raw.begin(), raw.begin() + std::min<std::size_t>(4, raw.size()));
  if (head == "soLD")
    set_or_replace(kept, {code("SoLd"), code("SoLE")}, raw);
  else if (head == "plcL")
    set_or_replace(kept, {code("PlLd")}, raw);
  else
    set_or_replace(kept, {code("SoLd"), code("PlLd"), code("SoLE")}, raw);
}

// Brings the matrix into the plain array form that the smart object holds, so that the two can be
// compared directly.
std::optional<std::array<double, 9>> perspective_of(const std::optional<algo::transform::Homography>& h) {
  if (!h) return std::nullopt;
  return h->h;
}

// An independent copy of an imported linked-file record under a new id, for a smart object whose
// source another smart object owns.
std::optional<GlobalBlockOut> copied_record(const SmartOut& smart, const std::string& path,
                                            const std::string& id) {
  // The id's length is stored in a single byte, so 255 is the longest that fits.
  if (id.size() >= 256) return std::nullopt;
  for (const GlobalBlockOut& b : smart.imported_blocks) {
    if (!linked_key(b.key) || !b.data) continue;
    for (const auto& chunk : linked::split_items(*b.data)) {
      if (chunk.id != path) continue;
      const psd::Bytes& item = chunk.bytes;
      // This test also keeps the subtraction of 8 further down from wrapping round below zero.
      if (item.size() < 8) continue;
      std::uint64_t len = 0;
      // The first eight bytes are the length of what follows, high byte first: a last pair of 01
      // 2C means 300 bytes.
      for (int i = 0; i < 8; ++i) len = len << 8 | item[i];
      // The length must cover eight fixed bytes and the id's length byte, nine in all, and end
      // within the item.
      if (len < 9 || len > item.size() - 8) continue;
      // The id's length byte comes after the 8 bytes of length and the 8 fixed bytes, hence index
      // 16.
      const std::size_t n = item[16];
      if (9 + n > len) continue;
      // The body is put together anew from the fixed bytes, the new id and all that followed the
      // old one. A body of 100 bytes whose id grows from 10 to 36 bytes becomes 126.
      psd::Bytes body(item.begin() + 8, item.begin() + 16);
      body.push_back(static_cast<std::uint8_t>(id.size()));
      body.insert(body.end(), id.begin(), id.end());
      body.insert(body.end(), item.begin() + 8 + 9 + static_cast<std::ptrdiff_t>(n),
                  item.begin() + 8 + static_cast<std::ptrdiff_t>(len));
      psd::Bytes out;
      psd::put_u64(out, body.size());
      out.insert(out.end(), body.begin(), body.end());
      // The written length leaves the padding out. With the length field, a body of 126 takes 134
      // bytes, filled up to 136 so that the next record starts on a multiple of four.
      out.resize((out.size() + 3) / 4 * 4, 0);
      return GlobalBlockOut{b.signature, b.key, doc::share_bytes(std::move(out))};
    }
  }
  return std::nullopt;
}

// Where a smart object's source comes from: its embedded bytes, a linked-file record the file
// already carries (copied under a new id when another smart object owns it), or an external file
// that gets embedded.
std::expected<Source, std::string> source_of(Ex& ex, const doc::SmartObject& so,
                                             const std::optional<smart_map::Placed>& placed) {
  if (const auto* embedded = so.source.embedded()) {
    if (!embedded->blob) return std::unexpected(std::string("the smart object has no contents"));
    return ex.embed(so.contents_id, embedded->file_name, embedded->blob);
  }
  const std::string& path = so.source.linked()->path;
  // The layer's own record naming this path is enough to treat the source as one held by the file,
  // even when no linked-file block lists it.
  const bool refs = placed && placed->id == path;
  if (ex.smart.link_ids.contains(path) || refs) {
    Source geometry{path, 0, 0, ex.resolution};
    // The size stored in the record comes first, as it needs no decoding of the linked file.
    const auto stored = refs ? smart_map::stored_size(placed->descriptor) : std::nullopt;
    if (stored) {
      std::tie(geometry.width, geometry.height) = *stored;
    } else {
      // The entry goes in empty before the search, so a source that cannot be measured is
      // remembered as such and not decoded again for the next layer.
      auto [it, fresh] = ex.smart.geometry.try_emplace(path);
      if (fresh) {
        std::vector<doc::PsdBlock> blocks;
        for (const auto& b : ex.smart.imported_blocks) blocks.push_back(doc::PsdBlock{b.key, b.data});
        if (auto file = io::linked::find_linked_file(blocks, path); file && file->data)
          if (auto g = io::linked::source_geometry(file->name, *file->data))
            it->second = Source{path, g->width, g->height, g->resolution};
      }
      if (it->second && it->second->width > 0 && it->second->height > 0) {
        geometry = *it->second;
      } else {
        // The size worked out from the layer is the last resort, when neither the record nor the
        // file gives one.
        std::tie(geometry.width, geometry.height) = size_from_layer(so);
      }
    }
    // A path make recorded no owner for goes to the first smart object that asks. Layers with the
    // owner's contents id share its record; any other contents id needs a copy.
    const auto [owner, first] = ex.smart.path_owners.try_emplace(path, so.contents_id);
    if (path.empty() || owner->second == so.contents_id) return geometry;
    psd::Bytes seed = le64(so.contents_id);
    seed.insert(seed.end(), path.begin(), path.end());
    // Made from the contents id and the path, the new id is the same for each layer of this smart
    // object and on each save.
    const std::string id = linked::uuid_from(linked::digest_of(seed));
    const auto key = std::pair{path, so.contents_id};
    // Layers that share the contents id share one copy, which finish later appends to the matching
    // block.
    if (!ex.smart.added_records.contains(key)) {
      auto copy = copied_record(ex.smart, path, id);
      if (!copy)
        return std::unexpected(
            fmt::format("the linked source {} has no readable record to copy independently", path));
      ex.smart.added_records.emplace(key, std::move(*copy));
    }
    // The id now differs from the one in the imported record, so smart_blocks sees the source as
    // changed and writes a new record.
    geometry.id = id;
    return geometry;
  }
  auto bytes = linked_reads::read(path, ex.base_folder);
  if (!bytes) {
    if (bytes.error().refused)
      return std::unexpected(fmt::format("the linked file {} is not opened: {}", path, bytes.error().reason));
    return std::unexpected(fmt::format("the linked file {} can't be read: {}", path, bytes.error().reason));
  }
  // Both separators are looked for, whatever the platform: "pics\a.png" and "pics/a.png" each give
  // "a.png".
  const std::size_t cut = path.find_last_of("/\\");
  const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  // A document names its linked file itself: only what opens as a picture or document is carried
  // into the written file, never some other file of the machine's that the link happens to name.
  auto embedded = ex.embed(so.contents_id, file, doc::share_bytes(std::move(*bytes)), true);
  if (!embedded)
    return std::unexpected(fmt::format("the linked file {} is not embedded, as it does not open as a picture or "
                                       "document: {}",
                                       path, embedded.error()));
  ex.warnings.push_back(
      fmt::format("the linked smart object {} was embedded (PSD export keeps no external links)", file));
  return embedded;
}

// False for an empty list as well, so a smart object without filters has none showing.
bool visible_filters(const doc::SmartObject& so) {
  return std::any_of(so.smart_filters.begin(), so.smart_filters.end(),
                     [](const auto& f) { return f.visible; });
}

// Whether the smart object still has the filters, switches and filter mask its imported record
// and cache item describe.
bool filters_unchanged(const Ex& ex, const doc::SmartObject& so, const smart_map::Placed& placed) {
  const smart_map::FilterStack old = placed.filters.value_or(smart_map::FilterStack{});
  // Without a mask the switches count as enabled and not linked, the same values smart_blocks
  // writes for that case, so a saved record compares as equal when it is read back.
  const bool mask_enabled = so.filter_mask ? so.filter_mask->enabled : true;
  const bool mask_linked = so.filter_mask ? so.filter_mask->linked : false;
  if (old.enabled != so.filters_enabled || old.mask_enabled != mask_enabled ||
      old.mask_linked != mask_linked || old.filters != so.smart_filters)
    return false;
  // The two lists are equal by now, so this means that neither has filters and there is no cache
  // item to compare.
  if (old.filters.empty() || so.smart_filters.empty()) return true;
  const auto item = std::find_if(ex.smart.imported_fx.begin(), ex.smart.imported_fx.end(),
                                 [&](const auto& i) { return i.id == placed.placed; });
  // With no cache item there is no stored mask, so only a smart object without one still matches.
  if (item == ex.smart.imported_fx.end()) return !so.filter_mask;
  const auto mask = smart_map::mask_from_item(*item, ex.channel_format.sample, old);
  // A mask that cannot be read from the item cannot be shown to match, so the record is made anew.
  if (!mask) return false;
  if (!so.filter_mask) return true;
  return *mask && **mask == *so.filter_mask;
}

// The source of a smart object drawn whole, at its own size, in the export's layer format: from
// the file the export embeds, or from the imported linked-file record; none when it cannot be had.
std::shared_ptr<const raster::Surface> source_rendering(Ex& ex, const std::string& id) {
  // A null result is remembered too, so a source that cannot be drawn is not opened again for each
  // layer.
  if (const auto it = ex.smart.rendered.find(id); it != ex.smart.rendered.end()) return it->second;
  std::optional<io::linked::LinkedFile> file;
  for (const auto& f : ex.smart.new_files)
    if (f.id == id) file = f;
  // Files embedded in this save are not in the imported blocks, so they were looked through first.
  // The copied records join the search here because their new ids occur nowhere else.
  if (!file) {
    std::vector<doc::PsdBlock> blocks;
    for (const auto& b : ex.smart.imported_blocks) blocks.push_back(doc::PsdBlock{b.key, b.data});
    for (const auto& [key, record] : ex.smart.added_records)
      blocks.push_back(doc::PsdBlock{record.key, record.data});
    file = io::linked::find_linked_file(blocks, id);
  }
  std::shared_ptr<const raster::Surface> out;
  if (file && file->data) {
    auto opened = import_with_svg_group_depth_and_interrupt(file->name, *file->data, SVG_GROUP_DEPTH,
                                                            ExportCallbacks{});
    if (opened)
      if (auto drawn = compose::flatten_to_surface(opened->document, ex.layer_format, std::nullopt))
        out = std::make_shared<const raster::Surface>(std::move(*drawn));
  }
  // The surface is shared by the layers that use this source; each places it with its own
  // transform.
  ex.smart.rendered.emplace(id, out);
  return out;
}

// The smart object's unfiltered pixels and filter mask as a cache item of the filter-effects block,
// so that Photoshop shows the filter mask as it was.
void produce_cache(Ex& ex, const doc::Layer& layer, const Source& source, const std::string& pid,
                   std::vector<std::string>& local) {
  const doc::SmartObject& so = *layer.content.smart();
  geom::Rect bounds = ex.canvas;
  // The area starts as the canvas and grows to hold pixels that reach beyond it: content from -20
  // to 80 on a canvas from 0 to 100 gives -20 to 100.
  if (so.cache) bounds = so.cache->content_bounds().union_with(ex.canvas);
  bool made = false;
  const auto drawn = source_rendering(ex, source.id);
  // A source with nothing drawn, or a smart object with a stack mode, gets no item from here, and
  // the check at the end decides on the warning.
  if (drawn && !so.stack_mode && !drawn->content_bounds().is_empty()) {
    const raster::Surface& src = *drawn;
    const geom::Rect rect = src.content_bounds();
    // Perspective needs the full 3 by 3 matrix, so it goes by its own placement call; otherwise
    // the plain transform is used. Both apply the warp.
    auto placed = so.perspective ? algo::warp::place_source_projective(
                                       src, rect, algo::transform::Homography{*so.perspective}, so.warp)
                                 : algo::warp::place_source(src, rect, so.transform.m, so.warp);
    if (!placed) {
      local.push_back(
          fmt::format("smart filter mask was not re-rendered for PSD export ({})", placed.error().message()));
    } else {
      if (auto item = smart_map::feid_item(pid, *placed, so.filter_mask ? &*so.filter_mask : nullptr, bounds,
                                           ex.layer_format)) {
        ex.smart.new_fx.push_back(std::move(*item));
        made = true;
        // The placed pixels are kept for the layer only where an enabled mask and a visible filter
        // are in play, the same condition as filters_show in smart_blocks. They are moved away
        // here, so the item has to be built from them first.
        if (so.filters_enabled && so.filter_mask && so.filter_mask->enabled && visible_filters(so))
          ex.smart.unfiltered.emplace(layer.id, placed->format() == ex.layer_format
                                                    ? std::move(*placed)
                                                    : placed->convert(ex.layer_format));
      }
    }
  }
  // A smart object without a mask loses none, so a missing item is worth a warning only when there
  // is one.
  if (!made && so.filter_mask)
    ex.warnings.push_back(
        fmt::format("layer \"{}\": the smart filter mask was not written to PSD", std::string(layer.name)));
}
}  // namespace

// The smart-object part of a layer's blocks: the imported record while it still describes the
// layer, else a new "SoLd" descriptor (the imported one as a template) and "PlLd" record naming
// the source, with the smart filters and their cache items.
void smart_blocks(Ex& ex, const doc::Layer& layer, Kept& kept) {
  // The layer must be a smart object, since its content is used here without a test.
  const doc::SmartObject& so = *layer.content.smart();
  const std::string name(layer.name);
  std::optional<smart_map::Placed> placed;
  if (so.psd_raw) placed = smart_map::parse_sold(*so.psd_raw);

  // A record that parse_sold does not take is tried as a "PlLd" record, which holds the id, the
  // corner points and the warp.
  if (so.psd_raw && !placed) {
    const psd::Bytes& raw = *so.psd_raw;
    const auto rec = blocks::plld_record(raw);
    const auto warp = blocks::parse_plld_warp(raw);
    // A record that cannot be understood, or whose source the imported blocks do not list, is
    // written back byte for byte rather than rebuilt from a partial reading.
    if (!rec || !ex.smart.link_ids.contains(rec->id) || warp.kind == blocks::WarpRead::Kind::Invalid) {
      write_back(ex, raw, kept);
      return;
    }
    // Such a record is not read for filters, so a filter or a mask on the smart object already
    // means a change.
    bool unchanged = so.source.linked() && so.source.linked()->path == rec->id && warp.warp == so.warp &&
                     so.smart_filters.empty() && !so.filter_mask;
    if (unchanged) {
      std::vector<doc::PsdBlock> blocks;
      for (const auto& b : ex.smart.imported_blocks) blocks.push_back(doc::PsdBlock{b.key, b.data});
      // The corner points give a transform only together with the source's size, which has to be
      // looked up in the blocks. This is done last, once the simpler comparisons have passed.
      const auto [affine, h] =
          blocks::plld_transform(rec->quad, io::linked::source_size_in_blocks(blocks, rec->id), warp.warp);
      unchanged = affine == so.transform && perspective_of(h) == so.perspective;
    }
    if (unchanged) {
      write_back(ex, raw, kept);
      return;
    }
  }

  // A changed "PlLd" record also arrives here, with placed still empty, and so gets a wholly new
  // descriptor.
  auto source = source_of(ex, so, placed);
  if (!source) {
    // All smart-object records go, so that the layer reads as plain pixels and none is left naming
    // a source the save could not provide.
    std::erase_if(kept, [](const KeptBlock& b) {
      return b.key == code("PlLd") || b.key == code("SoLd") || b.key == code("SoLE");
    });
    ex.warnings.push_back(
        fmt::format("layer \"{}\": smart object written as pixels ({})", name, source.error()));
    return;
  }
  // Noted for unchanged layers too, as finish would otherwise prune the file they still name.
  ex.smart.used_sources.insert(source->id);
  // Compared with the id of the source found, not with the path: after a copy under a new id this
  // is false, although the path is the old one. The tests below rely on it to know that placed is
  // there.
  const bool refs = placed && placed->id == source->id;
  const bool unchanged = refs && placed->transform == so.transform &&
                         blocks::parse_placed_warp("SoLd", *so.psd_raw) == so.warp &&
                         filters_unchanged(ex, so, *placed);

  std::string pid;
  bool have_id = false;
  // A record without a placed id can be reused only by the layer that claimed its contents in
  // make. The id then stays empty and equals the record's in the comparison further down.
  if (placed && placed->placed.empty() && unchanged) {
    const auto it = ex.smart.content_layers.find(so.contents_id);
    have_id = it != ex.smart.content_layers.end() && it->second == layer.id;
  }
  if (!have_id && refs && !placed->placed.empty()) {
    const auto it = ex.smart.placed_layers.find(placed->placed);
    // The insert comes last in the condition, so the id is marked as given only when this layer
    // owns it.
    if (it != ex.smart.placed_layers.end() && it->second == layer.id &&
        ex.smart.given_ids.insert(placed->placed).second) {
      pid = placed->placed;
      have_id = true;
    }
  }
  if (!have_id) {
    // The seed holds the source and the layer, so the same document gets the same ids on each
    // save.
    const std::string seed = fmt::format("{}:{}", source->id, layer.id.value);
    // The first try is the seed alone, such as "s:7", the next ones "s:7:1", "s:7:2" and so on,
    // until an id is free.
    for (std::uint64_t n = 0;; ++n) {
      const std::string candidate = n == 0 ? seed : fmt::format("{}:{}", seed, n);
      pid = linked::uuid_from(
          psd::ByteView(reinterpret_cast<const std::uint8_t*>(candidate.data()), candidate.size()));
      // Ids claimed by imported layers are passed over even when those layers have not been
      // written yet.
      if (!ex.smart.placed_layers.contains(pid) && ex.smart.given_ids.insert(pid).second) break;
    }
  }

  const bool filters_show =
      so.filters_enabled && so.filter_mask && so.filter_mask->enabled && visible_filters(so);
  // The record can go back as it is only when its id does too. A duplicate of an imported layer
  // has the same content but a new id, and so takes the longer way.
  if (unchanged && pid == placed->placed) {
    // The bytes go back under "SoLd" when the layer has that key; otherwise "SoLE" is offered
    // first.
    if (has_key(kept, code("SoLd")))
      set_or_replace(kept, {code("SoLd")}, *so.psd_raw);
    else
      set_or_replace(kept, {code("SoLE"), code("SoLd")}, *so.psd_raw);
    if (!so.smart_filters.empty()) {
      // Tells finish to keep the cache item under this id, which the written record still names.
      ex.smart.reused_fx.insert(pid);
      if (filters_show) {
        const auto item = std::find_if(ex.smart.imported_fx.begin(), ex.smart.imported_fx.end(),
                                       [&](const auto& i) { return i.id == pid; });
        if (item != ex.smart.imported_fx.end())
          if (auto u = smart_map::unfiltered_from_item(*item, ex.layer_format))
            ex.smart.unfiltered.emplace(layer.id, std::move(*u));
      }
    }
    return;
  }

  std::pair<double, double> size{source->width, source->height};
  // The size in the record wins over the measured one, as the imported transform was made for it.
  if (refs)
    if (const auto stored = smart_map::stored_size(placed->descriptor)) size = *stored;
  // Written as a negation so that not-a-number fails as well and the layer's size is used.
  if (!(size.first > 0) || !(size.second > 0)) size = size_from_layer(so);
  std::vector<std::string> local;
  smart_map::PlacedInfo info;
  if (so.perspective) info.perspective = algo::transform::Homography{*so.perspective};
  if (!so.smart_filters.empty()) {
    smart_map::FilterStack stack{so.smart_filters, so.filters_enabled,
                                 so.filter_mask ? so.filter_mask->enabled : true,
                                 so.filter_mask ? so.filter_mask->linked : false};
    info.filter_fx_desc = smart_map::filter_fx(stack, name, local);
  }
  info.transform = so.transform;
  info.id = source->id;
  info.placed = pid;
  info.size = size;
  info.resolution = source->resolution;
  info.warp = so.warp;
  // The imported descriptor is a template only while it names this source; otherwise the
  // descriptor is made from the info alone.
  const psd::Bytes sold = smart_map::sold_bytes(refs ? &placed->descriptor : nullptr, info, local);
  const psd::Bytes plld = smart_map::plld_bytes(info, local);
  // Only neighbours that are equal are joined: a, a, b becomes a, b, while a, b, a stays as it is.
  local.erase(std::unique(local.begin(), local.end()), local.end());

  // "SoLE" is kept only where the layer had that key alone. In each other case the record goes
  // under "SoLd".
  const Code key = !refs                                                           ? code("SoLd")
                   : (has_key(kept, code("SoLE")) && !has_key(kept, code("SoLd"))) ? code("SoLE")
                                                                                   : code("SoLd");
  const Code other = key == code("SoLd") ? code("SoLE") : code("SoLd");
  // Only one of the two keys may stay, or the layer would carry an old description beside the new
  // one.
  remove_key(kept, other);
  // The "PlLd" record takes the place of the old one, else it goes right before the descriptor,
  // else to the end, where the descriptor is set after it.
  if (const auto at = find_first_key(kept, {code("PlLd")})) {
    kept[*at].data = plld;
  } else if (const auto s = find_first_key(kept, {key})) {
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*s), KeptBlock{code("PlLd"), plld});
  } else {
    kept.push_back(KeptBlock{code("PlLd"), plld});
  }
  set_or_replace(kept, {key}, sold);
  // Runs after source_of, which has put the file or copied record where source_rendering looks for
  // it, and after the id is settled, since the item is stored under it.
  if (!so.smart_filters.empty()) produce_cache(ex, layer, *source, pid, local);
  // A message that already starts with "layer " is passed on unchanged, so that the layer is not
  // named twice.
  for (std::string& w : local)
    ex.warnings.push_back(w.starts_with("layer ") ? std::move(w) : fmt::format("layer \"{}\": {}", name, w));
}

}  // namespace ostrel::io::psd_export
