/*
 * Turns a document into what a bundle needs, held in memory: manifest bytes, PNG images, and tile
 * and blob objects keyed by entry name. doc_m copies the plain fields and hands surfaces and byte
 * blocks to a Collect sink, whose tiles and blobs later become the objects. The checks run in
 * between, so a refused document returns its error before save_dir has created a folder. The
 * writer's tile_hashes and pinned_tiles outlive the call: they are pruned at its start and brought
 * back into step as it ends.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/format/load_options.hpp"
#include "ostrel/format/convert/hex.hpp"
#include "ostrel/format/convert/to_manifest.hpp"
#include "ostrel/format/finite/check.hpp"
#include "ostrel/format/manifest/io.hpp"
#include "ostrel/format/store/json_depth.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::format::store {

namespace {

// An absent block stays absent in the manifest instead of becoming a reference to an empty blob.
std::optional<std::string> opt_blob(const doc::SharedBytes& bytes, Sink& sink) {
  if (!bytes) return std::nullopt;
  return sink.blob(bytes);
}

manifest::ChannelM channel_m(const doc::AlphaChannel& c, Sink& sink) {
  return manifest::ChannelM{c.name,     convert::surface_m(c.surface, sink), c.spot, c.color, c.opacity,
                            c.indicates};
}

// The fewest bytes the metadata's text and XMP take in JSON, each character as it is escaped.
std::uint64_t escaped_text_bytes(const manifest::MetadataM& m) {
  const auto escaped = [](std::string_view s) {
    // Starts at 2 for the enclosing quotes. A letter, a quote and a byte 0x01 then add 1, 2 and 6,
    // which makes 11.
    std::uint64_t n = 2;
    for (const char c : s) {
      // Unsigned, because a UTF-8 byte such as 0xC3 is negative in a signed char and would pass
      // for a control character below 0x20.
      const auto u = static_cast<unsigned char>(c);
      n += c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 2
           : u < 0x20                                                                     ? 6
                                                                                          : 1;
    }
    return n;
  };
  // Keys, commas and the other fields are left out, so the real manifest can only be longer and a
  // refusal based on this sum is never premature.
  std::uint64_t n = m.xmp ? escaped(*m.xmp) : 0;
  for (const auto& [keyword, text] : m.text) n += escaped(keyword) + escaped(text);
  return n;
}

manifest::DocM doc_m(const doc::Document& d, Sink& sink) {
  manifest::DocM m;
  m.id = d.id;
  m.name = d.name;
  m.size = d.size;
  m.resolution_dpi = d.resolution_dpi;
  m.mode = d.mode;
  m.depth = d.depth;
  m.icc_profile = opt_blob(d.icc_profile, sink);
  m.profile_before_linear = opt_blob(d.profile_before_linear, sink);
  m.layers.reserve(d.layers.size());
  for (const doc::Layer& layer : d.layers) m.layers.push_back(convert::layer_m(layer, sink));
  for (const doc::AlphaChannel& c : d.channels) m.channels.push_back(channel_m(c, sink));
  m.guides = d.guides;
  m.ruler_origin = {d.ruler_origin.x, d.ruler_origin.y};
  if (d.selection) m.selection = convert::surface_m(*d.selection, sink);
  m.metadata.xmp = d.metadata.xmp;
  m.metadata.exif = opt_blob(d.metadata.exif, sink);
  m.metadata.text = d.metadata.text;
  for (const doc::PsdResource& r : d.metadata.psd_resources)
    m.metadata.psd_resources.push_back(manifest::PsdResourceM{r.id, r.name, sink.blob(r.data)});
  // Signature and key become hex text, which stays valid UTF-8 whatever bytes they hold.
  for (const doc::PsdBlock& b : d.metadata.psd_global_blocks)
    m.metadata.psd_global_blocks.push_back(
        manifest::PsdBlockM{convert::hex(b.signature), convert::hex(b.key), sink.blob(b.data)});
  m.global_light = d.global_light;
  for (const doc::vector::NamedPath& p : d.paths)
    m.paths.push_back(manifest::NamedPathM{p.name, p.path, opt_blob(p.psd_raw, sink)});
  m.work_path = d.work_path;
  m.clipping_path = d.clipping_path;
  if (d.quick_mask) m.quick_mask = channel_m(*d.quick_mask, sink);
  m.quick_mask_unselected = d.quick_mask_unselected;
  for (const doc::Pattern& p : d.patterns)
    m.patterns.push_back(
        manifest::PatternM{p.id, p.name, p.width, p.height, convert::surface_m(p.surface, sink)});
  m.color_table = d.color_table;
  m.duotone = d.duotone;
  for (const doc::LayerComp& c : d.layer_comps) m.layer_comps.push_back(convert::comp_m(c, sink));
  m.last_applied_comp = d.last_applied_comp;
  if (d.last_document_state) m.last_document_state = convert::comp_m(*d.last_document_state, sink);
  m.variables = d.variables;
  m.timeline = d.timeline;
  m.file_encoding = d.file_encoding;
  m.measurement = d.measurement;
  m.notes = d.notes;
  m.text_styles = d.text_styles;
  m.slices = d.slices;
  return m;
}

}  // namespace

std::expected<Prepared, FormatError> QelpakWriter::prepare(const doc::Document& document,
                                                           const SaveOptions& options) {
  // A use count of one means the pin is the last holder. Dropping it frees the tile, so the next
  // line finds the weak handle expired and forgets the hash; in the other order that entry would
  // outlast this pass.
  std::erase_if(pinned_tiles, [](const auto& pin) { return pin.second.use_count() == 1; });
  std::erase_if(tile_hashes, [](const auto& entry) { return entry.second.tile.expired(); });
  // Whatever happens below, every remembered hash keeps its tile from being written in place.
  struct PinAll {
    QelpakWriter& w;
    // Runs on every way out, errors included. pin_all is declared before collect and so destroyed
    // after it: on a failed save, a tile that only collect held has expired by then.
    ~PinAll() {
      // A hash whose tile cannot be held is forgotten instead.
      std::erase_if(w.tile_hashes, [this](const auto& entry) {
        if (w.pinned_tiles.contains(entry.first)) return false;
        auto tile = entry.second.tile.lock();
        if (!tile) return true;
        // Adding a pin may throw, and an exception leaving this destructor would end the program.
        try {
          w.pinned_tiles.emplace(entry.first, std::move(tile));
          return false;
        } catch (...) {
          return true;
        }
      });
    }
  } pin_all{*this};
  if (convert::check_nesting(document.layers))
    return std::unexpected(FormatError::limit(
        fmt::format("layer groups nested deeper than {}", base::format_number(convert::MAX_GROUP_DEPTH))));
  Collect collect(tile_hashes);
  manifest::Manifest root;
  root.document = doc_m(document, collect);

  Prepared out;
  if (options.thumbnail) {
    auto bytes = png(*options.thumbnail);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.files.emplace_back("thumb.png", std::move(*bytes));
    // Set only once the PNG exists, and before write_manifest, so the manifest never names an
    // image missing from out.files.
    root.thumbnail = "thumb.png";
  }
  if (options.preview) {
    auto bytes = png(*options.preview);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.files.emplace_back("composite/preview.png", std::move(*bytes));
    root.composite = "composite/preview.png";
  }

  if (auto finite = finite::check_manifest(root); !finite) return std::unexpected(std::move(finite.error()));
  // The document's text alone may already make the manifest longer than a load reads (its control
  // characters written six bytes each): that is known before the manifest is made, at its size.
  BundleSizes text_only{escaped_text_bytes(root.document.metadata), 0, 0, root.document.size.width,
                        root.document.size.height};
  if (auto loadable = check_loadable(text_only); !loadable) return std::unexpected(std::move(loadable.error()));
  std::string text = manifest::write_manifest(root);
  // JSON text is UTF-8 and the loader holds it to that: a bundle written with other bytes in a name
  // would save but never load again, so the save is refused while the old file is still whole.
  if (!base::is_utf8(text))
    return std::unexpected(FormatError::json(base::json::Error("a text value is not valid UTF-8")));
  // What a load would refuse of the bundle is refused before any of it is written.
  BundleSizes sizes{text.size(), 0, 0, root.document.size.width, root.document.size.height};
  for (const auto& [hash, tile] : collect.tiles)
    if (tile.tile) sizes.expanded_bytes = base::sat_add(sizes.expanded_bytes, std::uint64_t{tile.tile->data.size()});
  // Blobs count towards the total and the largest size, tiles towards the total only. Tiles of 300
  // and 500 bytes with blobs of 40 and 100 give expanded_bytes 940 and largest_blob 100.
  for (const auto& [hash, bytes] : collect.blobs) {
    sizes.largest_blob = std::max<std::uint64_t>(sizes.largest_blob, bytes->size());
    sizes.expanded_bytes = base::sat_add(sizes.expanded_bytes, std::uint64_t{bytes->size()});
  }
  if (auto loadable = check_loadable(sizes); !loadable) return std::unexpected(std::move(loadable.error()));
  out.manifest.assign(text.begin(), text.end());
  if (nested_deeper_than(out.manifest, MAX_JSON_DEPTH)) return std::unexpected(json_too_deep());

  // The handles are moved out of collect, so this must follow the size loops above, which still
  // read through them.
  for (auto& [hash, tile] : collect.tiles)
    out.objects.emplace(tile_entry_name(hash), TileObject{std::move(tile.tile), tile.sample});
  for (auto& [hash, bytes] : collect.blobs)
    out.objects.emplace(blob_entry_name(hash), BlobObject{std::move(bytes)});
  return out;
}

}  // namespace ostrel::format::store
