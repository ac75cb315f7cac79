// Smart objects on export: where a smart object's source comes from (an embedded file, a linked
// record the file already carries, or an external file that gets embedded), a native document
// embedded as a nested PSB, the placed-layer record that names the source, and the document-level
// linked-file and filter-effects blocks brought up to date afterwards.

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/io/linked_reads.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "psd/content_blocks.hpp"
#include "psd/export_context.hpp"
#include "psd/layer_records.hpp"

namespace ostrel::io::psd_export {
namespace {

using psd::code;
namespace d = psd::descriptor;

bool linked_key(const psd::Code& key) {
  return key == code("lnk2") || key == code("lnk3") || key == code("lnkD") || key == code("lnkE");
}
bool fx_key(const psd::Code& key) { return key == code("FEid") || key == code("FXid"); }

psd::Bytes le64(std::uint64_t v) {
  psd::Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// Width, height and resolution of an embedded file's image; zero size when unknown.
Source geometry_of(psd::ByteView bytes, double resolution) {
  Source s;
  s.resolution = resolution;
  if (bytes.size() >= 26 && bytes[0] == '8' && bytes[1] == 'B' && bytes[2] == 'P' && bytes[3] == 'S') {
    psd::Reader r(bytes.subspan(14));
    s.height = *r.u32();
    s.width = *r.u32();
    return s;
  }
  if (auto size = codecs::probe_size(bytes)) {
    s.width = size->first;
    s.height = size->second;
  }
  return s;
}

d::Value text(std::string_view s) { return d::val::Text{d::UnicodeString::new_nul(s)}; }
d::Value integer(std::int32_t v) { return d::val::Integer{v}; }
d::Value real(double v) { return d::val::Double{v}; }
d::Value object(d::Descriptor desc) { return d::val::Object{std::move(desc)}; }
d::Value enumerated(std::string_view type, std::string_view value) {
  return d::val::Enumerated{d::Id::make(type), d::Id::make(value)};
}
d::Descriptor descriptor(std::string_view class_id) {
  d::Descriptor desc;
  desc.name = d::UnicodeString::new_nul("");
  desc.class_id = d::Id::make(class_id);
  return desc;
}

// The placed-layer record of a smart object without smart filters or warp: the source it names,
// its placed-layer id, where the source's corners land, and the source's size and resolution.
psd::Bytes placed_record(const doc::SmartObject& so, const Source& source, const std::string& placed_id,
                         double width, double height) {
  const auto corner = [&](double x, double y) { return so.transform.apply(geom::Point{x, y}); };
  d::val::List corners;
  for (const auto& p : {corner(0, 0), corner(width, 0), corner(width, height), corner(0, height)}) {
    corners.values.push_back(real(p.x));
    corners.values.push_back(real(p.y));
  }
  const auto frac = [] {
    return object(descriptor("null").with("numerator", integer(0)).with("denominator", integer(600)));
  };
  d::Descriptor warp = descriptor("warp")
                           .with("warpStyle", enumerated("warpStyle", "warpNone"))
                           .with("warpValue", real(0))
                           .with("warpPerspective", real(0))
                           .with("warpPerspectiveOther", real(0))
                           .with("warpRotate", enumerated("Ornt", "Hrzn"))
                           .with("bounds", object(descriptor("classFloatRect")
                                                      .with("Top ", real(0))
                                                      .with("Left", real(0))
                                                      .with("Btom", real(height))
                                                      .with("Rght", real(width))))
                           .with("uOrder", integer(4))
                           .with("vOrder", integer(4));
  d::Descriptor desc = descriptor("null")
                           .with("Idnt", text(source.id))
                           .with("placed", text(placed_id))
                           .with("PgNm", integer(1))
                           .with("totalPages", integer(1))
                           .with("Crop", integer(1))
                           .with("frameStep", frac())
                           .with("duration", frac())
                           .with("frameCount", integer(1))
                           .with("Annt", integer(16))
                           .with("Type", integer(2))
                           .with("Trnf", corners)
                           .with("nonAffineTransform", corners)
                           .with("warp", object(std::move(warp)))
                           .with("Sz  ", object(descriptor("Pnt ").with("Wdth", real(width)).with("Hght", real(height))))
                           .with("Rslt", d::val::UnitFloat{code("#Rsl"), source.resolution})
                           .with("comp", integer(-1))
                           .with("compInfo", object(descriptor("null")
                                                        .with("compID", integer(-1))
                                                        .with("originalCompID", integer(-1))));
  psd::Bytes out;
  psd::put(out, code("soLD"));
  psd::put_u32(out, 4);
  const psd::Bytes body = d::VersionedDescriptor{16, std::move(desc)}.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

SmartOut SmartOut::make(std::vector<GlobalBlockOut> imported_blocks, const doc::Document&, std::uint32_t depth) {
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
  return out;
}

std::vector<GlobalBlockOut> SmartOut::finish(const std::vector<GlobalBlockOut>& imported) {
  std::vector<GlobalBlockOut> out;
  bool lnk2_seen = false;
  const auto keep = [&](const std::string& id) { return !prune_links || used_sources.contains(id); };
  for (const auto& b : imported) {
    if (!linked_key(b.key) || !b.data) {
      out.push_back(b);
      continue;
    }
    const bool first_lnk2 = b.key == code("lnk2") && !lnk2_seen;
    if (b.key == code("lnk2")) lnk2_seen = true;
    auto rebuilt = linked::rebuild_block(*b.data, keep, first_lnk2 ? &new_files : nullptr);
    if (!rebuilt)
      out.push_back(b);
    else if (!rebuilt->empty())
      out.push_back(GlobalBlockOut{b.signature, b.key, doc::share_bytes(std::move(*rebuilt))});
  }
  if (!lnk2_seen && !new_files.empty()) {
    psd::Bytes data;
    for (const auto& f : new_files) {
      const psd::Bytes item = linked::encode_linked_file(f);
      data.insert(data.end(), item.begin(), item.end());
    }
    out.push_back(GlobalBlockOut{code("8BIM"), code("lnk2"), doc::share_bytes(std::move(data))});
  }
  return out;
}

std::expected<Source, std::string> Ex::embed(std::uint64_t contents_id, const std::string& file_name,
                                             psd::ByteView bytes) {
  const std::string digest = format::store::hash_bytes(bytes);
  const auto key = std::pair{contents_id, digest};
  if (const auto it = smart.embed_cache.find(key); it != smart.embed_cache.end()) return it->second;

  auto result = [&]() -> std::expected<std::pair<Source, linked::LinkedFile>, std::string> {
    if (format::is_qelpak(bytes)) {
      if (smart.depth >= 8) return std::unexpected(fmt::format("smart objects nest more than {} deep", 8));
      format::LoadOptions limits;  // the native loader's own bounds, ids kept
      auto nested = format::load_from_bytes_with(bytes, limits);
      if (!nested) return std::unexpected(fmt::format("its contents can't be read: {}", nested.error().message()));
      PsdExportOptions options;
      options.base_folder = base_folder;
      options.compression = psd::Compression::Rle;
      options.force_psb = true;
      PsdExport inner = document_to_psd_nested(*nested, options, smart.depth + 1, ExportHooks{});
      auto psb = inner.file.to_bytes();
      if (!psb) return std::unexpected(fmt::format("its contents can't be written: {}", psb.error().message()));
      const std::size_t dot = file_name.find_last_of('.');
      const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
      for (const std::string& w : inner.warnings) warnings.push_back(fmt::format("smart object {}: {}", stem, w));
      Source s;
      s.width = nested->size.width;
      s.height = nested->size.height;
      s.resolution = nested->resolution_dpi;
      return std::pair{s, linked::LinkedFile{{}, stem + ".psb", doc::share_bytes(std::move(*psb))}};
    }
    Source s = geometry_of(bytes, resolution);
    return std::pair{s, linked::LinkedFile{{}, file_name, doc::share_bytes(psd::Bytes(bytes.begin(), bytes.end()))}};
  }();

  std::expected<Source, std::string> stored = std::unexpected(std::string());
  if (!result) {
    stored = std::unexpected(result.error());
  } else {
    auto& [source, file] = *result;
    psd::Bytes seed = le64(contents_id);
    seed.insert(seed.end(), file.data->begin(), file.data->end());
    source.id = linked::uuid_from(linked::digest_of(seed));
    file.id = source.id;
    const bool known = smart.link_ids.contains(source.id) ||
                       std::any_of(smart.new_files.begin(), smart.new_files.end(),
                                   [&](const linked::LinkedFile& f) { return f.id == source.id; });
    if (!known) smart.new_files.push_back(std::move(file));
    stored = source;
  }
  smart.embed_cache.emplace(key, stored);
  return stored;
}

// The smart-object part of a layer's blocks. Placed-layer records read from a file are written back
// as read: their descriptors are not decoded in this build, so they still describe the layer as it
// was imported. A smart object made here gets a record naming its embedded source.
void smart_blocks(Ex& ex, const doc::Layer& layer, Kept& kept) {
  const doc::SmartObject& so = *layer.content.smart();
  const std::string name(layer.name);
  if (so.psd_raw) {
    ex.smart.prune_links = false;
    const auto& raw = *so.psd_raw;
    const std::string head(raw.begin(), raw.begin() + std::min<std::size_t>(4, raw.size()));
    if (head == "soLD")
      set_or_replace(kept, {code("SoLd"), code("SoLE")}, raw);
    else if (head == "plcL")
      set_or_replace(kept, {code("PlLd")}, raw);
    else
      set_or_replace(kept, {code("SoLd"), code("PlLd"), code("SoLE")}, raw);
    return;
  }

  auto source = [&]() -> std::expected<Source, std::string> {
    if (const auto* embedded = so.source.embedded()) {
      if (!embedded->blob) return std::unexpected(std::string("the smart object has no contents"));
      return ex.embed(so.contents_id, embedded->file_name, *embedded->blob);
    }
    const std::string& path = so.source.linked()->path;
    if (ex.smart.link_ids.contains(path)) {
      const auto [w, h] = size_from_layer(so);
      return Source{path, w, h, ex.resolution};
    }
    auto bytes = linked_reads::read(path, ex.base_folder);
    if (!bytes) {
      if (bytes.error().refused)
        return std::unexpected(fmt::format("the linked file {} is not opened: {}", path, bytes.error().reason));
      return std::unexpected(fmt::format("the linked file {} can't be read: {}", path, bytes.error().reason));
    }
    const std::size_t cut = path.find_last_of("/\\");
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    ex.warnings.push_back(
        fmt::format("the linked smart object {} was embedded (PSD export keeps no external links)", file));
    return ex.embed(so.contents_id, file, *bytes);
  }();
  if (!source) {
    std::erase_if(kept, [](const KeptBlock& b) {
      return b.key == code("PlLd") || b.key == code("SoLd") || b.key == code("SoLE");
    });
    ex.warnings.push_back(fmt::format("layer \"{}\": smart object written as pixels ({})", name, source.error()));
    return;
  }
  ex.smart.used_sources.insert(source->id);

  // A new placed-layer id from the source and the layer, never one given out already.
  const std::string seed = fmt::format("{}:{}", source->id, layer.id.value);
  std::string placed;
  for (std::uint64_t n = 0;; ++n) {
    const std::string candidate = n == 0 ? seed : fmt::format("{}:{}", seed, n);
    placed = linked::uuid_from(psd::ByteView(reinterpret_cast<const std::uint8_t*>(candidate.data()), candidate.size()));
    if (ex.smart.given_ids.insert(placed).second) break;
  }
  double width = source->width;
  double height = source->height;
  if (!(width > 0) || !(height > 0)) std::tie(width, height) = size_from_layer(so);

  if (!so.smart_filters.empty())
    ex.warnings.push_back(fmt::format("layer \"{}\": smart filters are not yet written to PSD", name));
  if (so.warp || so.perspective)
    ex.warnings.push_back(fmt::format("layer \"{}\": the smart object's warp is not yet written to PSD", name));
  std::erase_if(kept, [](const KeptBlock& b) { return b.key == code("SoLE") || b.key == code("PlLd"); });
  set_or_replace(kept, {code("SoLd")}, placed_record(so, *source, placed, width, height));
}

}  // namespace ostrel::io::psd_export
