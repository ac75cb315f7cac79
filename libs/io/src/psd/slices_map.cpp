// Web slices to and from the slices resource (1050). The document keeps user and layer slices only;
// the automatic slices Photoshop stores are dropped on reading and made again, with fresh ids, on
// writing.
#include <algorithm>
#include <limits>
#include <set>

#include "ostrel/doc/document_slices.hpp"
#include "ostrel/doc/slices/auto_slices.hpp"
#include "ostrel/psd/slices.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io::slices_map {
namespace {

using doc::slices::Slice;
using doc::slices::SliceKind;
using doc::slices::SliceOrigin;
using psd::slices::SliceRecord;

// The first entry 1050 that has data wins, and nullptr covers both a missing entry and one without
// data. The pointer looks into the document's metadata, so it is good only while that entry's data
// lives.
const std::vector<std::uint8_t>* kept_resource(const doc::Document& document) {
  for (const doc::PsdResource& r : document.metadata.psd_resources)
    if (r.id == 1050 && r.data) return r.data.get();
  return nullptr;
}

// Codes other than 0 and 2 become Image, and code_of writes Image as 1, so a stored 3 comes out as
// 1 once the resource is built anew.
SliceKind kind_of(std::uint32_t code) {
  return code == 0 ? SliceKind::NoImage : code == 2 ? SliceKind::Table : SliceKind::Image;
}
std::uint32_t code_of(SliceKind kind) {
  return kind == SliceKind::NoImage ? 0 : kind == SliceKind::Table ? 2 : 1;
}

}  // namespace

// A missing and an unparsable resource both give an empty set, which unchanged relies on when it
// compares a document without kept bytes.
doc::slices::Slices slices_from_psd(const std::vector<std::uint8_t>* resource,
                                    const doc::Document& document) {
  doc::slices::Slices out;
  if (!resource) return out;
  auto parsed = psd::slices::SlicesResource::from_bytes(*resource);
  if (!parsed) return out;
  // Slice records name a layer by its PSD id and the document by its own, so the ids are
  // translated here. If two layers carry the same PSD id, the later one in walk order wins.
  std::unordered_map<std::uint32_t, doc::LayerId> by_psd_id;
  for (const doc::WalkEntry& e : document.walk())
    if (e.layer->psd_id) by_psd_id[*e.layer->psd_id] = e.layer->id;
  for (const SliceRecord& r : parsed->slices) {
    if (r.origin == 0) continue;
    Slice s;
    // A slice whose layer is not in the document keeps its rectangle and settings but becomes a
    // user slice, so no dangling layer reference gets in.
    if (r.origin == 1 && r.layer_id && by_psd_id.contains(*r.layer_id)) {
      s.origin = SliceOrigin::Layer;
      s.layer = by_psd_id.at(*r.layer_id);
    } else {
      s.origin = SliceOrigin::User;
    }
    s.kind = kind_of(r.slice_type);
    s.name = r.name;
    s.url = r.url;
    s.target = r.target;
    s.message = r.message;
    s.alt = r.alt_tag;
    s.cellText = r.cell_text;
    s.cellTextIsHtml = r.cell_text_is_html;
    s.horizontalAlign = r.horizontal_alignment;
    s.verticalAlign = r.vertical_alignment;
    // The record stores top, left, bottom, right; the document left, top, right, bottom.
    s.outsets = {r.outsets[1], r.outsets[0], r.outsets[3], r.outsets[2]};
    s.id = r.id;
    s.groupId = r.group_id;
    // Slice bounds come as left, top, right, bottom, unlike the outsets above and the bounds of
    // the whole resource, which start at the top.
    s.rect = geom::Rect{r.bounds[0], r.bounds[1], r.bounds[2], r.bounds[3]};
    // A zero first component is read as no background, so the field stays unset.
    if (r.color[0] != 0) s.background = r.color;
    out.list.push_back(std::move(s));
  }
  out.groupName = parsed->group_name;
  return out;
}

void import(doc::Document& document) {
  document.slices = slices_from_psd(kept_resource(document), document);
}

// The kept bytes also need the canvas they were written for: slices read the same from a resource
// whose bounding rectangle no longer fits the document, which a reader would take as the canvas.
bool unchanged(const doc::Document& document) {
  const std::vector<std::uint8_t>* kept = kept_resource(document);
  if (kept) {
    auto parsed = psd::slices::SlicesResource::from_bytes(*kept);
    // Sizes above INT32_MAX are capped because the bounds are signed. export_resource caps the
    // same way, so bounds it wrote still match. A canvas 800 wide and 600 high must have {0, 0,
    // 600, 800}.
    const auto side = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); };
    if (parsed && parsed->bounds != std::array<std::int32_t, 4>{0, 0, side(document.size.height), side(document.size.width)})
      return false;
  }
  // Comparing with a fresh reading finds edits without a flag, so a change that was undone counts
  // as unchanged.
  return slices_from_psd(kept, document) == document.slices;
}

Export export_resource(const doc::Document& document,
                       const std::unordered_map<doc::LayerId, std::uint32_t>& psd_ids) {
  // Keep is tested before None: a document with neither slices nor a resource is Keep, while one
  // whose kept resource still holds user slices that were removed is None.
  if (unchanged(document)) return Export{Export::Kind::Keep, {}, std::nullopt};
  if (document.slices.list.empty()) return Export{Export::Kind::None, {}, std::nullopt};
  psd::slices::SlicesResource resource;
  std::set<std::uint32_t> used;
  std::vector<geom::Rect> rects;
  for (const Slice& s : document.slices.list) {
    SliceRecord r;
    r.id = s.id;
    r.group_id = s.groupId;
    const auto psd_id = s.layer ? psd_ids.find(*s.layer) : psd_ids.end();
    if (psd_id != psd_ids.end()) r.layer_id = psd_id->second;
    // A layer slice whose layer has no id in psd_ids goes out as a user slice (2), because origin
    // 1 without a layer id would be read back as one anyway.
    r.origin = s.origin == SliceOrigin::Auto ? 0 : s.origin == SliceOrigin::Layer && r.layer_id ? 1 : 2;
    r.name = s.name;
    r.slice_type = code_of(s.kind);
    r.bounds = {s.rect.x0, s.rect.y0, s.rect.x1, s.rect.y1};
    r.url = s.url;
    r.target = s.target;
    r.message = s.message;
    r.alt_tag = s.alt;
    r.cell_text_is_html = s.cellTextIsHtml;
    r.cell_text = s.cellText;
    r.horizontal_alignment = s.horizontalAlign;
    r.vertical_alignment = s.verticalAlign;
    if (s.background) r.color = *s.background;
    r.outsets = {s.outsets[1], s.outsets[0], s.outsets[3], s.outsets[2]};
    resource.slices.push_back(std::move(r));
    used.insert(s.id);
    rects.push_back(s.rect);
  }
  Export out{Export::Kind::New, {}, std::nullopt};
  constexpr std::uint32_t MAX_ID = std::numeric_limits<std::uint32_t>::max();
  // The list is not empty here, so rbegin is valid. With 7 as the largest id, new ids start at 8;
  // if the largest possible id is taken, the search starts at 1 and steps over used ids.
  const std::uint32_t largest = *used.rbegin();
  std::uint32_t candidate = largest == MAX_ID ? 1 : largest + 1;
  bool exhausted = false;
  const auto side = [](std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX));
  };
  const geom::Rect canvas{0, 0, side(document.size.width), side(document.size.height)};
  const std::vector<geom::Rect> missing = doc::slices::auto_slices(canvas, rects);
  std::size_t made = 0;
  for (const geom::Rect& rect : missing) {
    if (exhausted) break;
    std::uint32_t id = candidate;
    while (used.contains(id)) {
      if (id == MAX_ID) {
        exhausted = true;
        break;
      }
      ++id;
    }
    if (exhausted) break;
    used.insert(id);
    SliceRecord r;
    r.id = id;
    r.origin = 0;
    r.slice_type = 1;
    r.bounds = {rect.x0, rect.y0, rect.x1, rect.y1};
    resource.slices.push_back(std::move(r));
    ++made;
    // The id after the largest has nowhere to go: what follows it gets no slice.
    if (id == MAX_ID) {
      exhausted = true;
      candidate = MAX_ID;
    } else {
      candidate = id + 1;
    }
  }
  // Running out of ids does not fail the export: the document's slices and the automatic ones made
  // so far are still written.
  if (made < missing.size()) out.warning = "auto slices omitted because the slice id space is exhausted";
  resource.group_name =
      document.slices.groupName.empty() ? doc::slices::base_name(document) : document.slices.groupName;
  resource.bounds = {0, 0, side(document.size.height), side(document.size.width)};
  resource.version = 6;
  out.bytes = resource.to_bytes();
  return out;
}

}  // namespace ostrel::io::slices_map
