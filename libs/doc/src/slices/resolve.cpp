/*
 * Turns a document's stored slices into the full numbered list that covers its canvas. Stored
 * rectangles are clipped first, auto_slices fills the gaps between them, and the sorted result
 * receives numbers and names.
 */
#include "ostrel/doc/slices/resolve.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "ostrel/doc/slices/auto_slices.hpp"

namespace ostrel::doc::slices {
namespace {

struct Entry {
  // Empty for a rectangle that came from auto_slices.
  std::optional<std::uint32_t> id;
  geom::Rect rect;
};

}  // namespace

std::vector<ResolvedSlice> resolve(std::string_view document_name, geom::Size canvas_size,
                                   const Slices& slices) {
  const std::string stem = base_name(document_name);
  const geom::Rect canvas = geom::Rect::from_size(canvas_size.width, canvas_size.height);

  std::vector<Entry> entries;
  std::vector<geom::Rect> stored;
  for (const Slice& s : slices.list) {
    const geom::Rect c{std::max(s.rect.x0, 0), std::max(s.rect.y0, 0), std::min(s.rect.x1, canvas.x1),
                       std::min(s.rect.y1, canvas.y1)};
    // A slice wholly outside the canvas is dropped here, so it takes no number.
    if (c.is_empty()) continue;
    entries.push_back({s.id, c});
    stored.push_back(c);
  }
  for (const geom::Rect& r : auto_slices(canvas, stored)) entries.push_back({std::nullopt, r});

  // Numbers follow this order, top edge first and then left edge. The stable sort keeps list order
  // when two slices share a corner.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.rect.y0 != b.rect.y0 ? a.rect.y0 < b.rect.y0 : a.rect.x0 < b.rect.x0;
  });

  std::vector<ResolvedSlice> out;
  out.reserve(entries.size());
  const bool single = entries.size() == 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ResolvedSlice r;
    r.id = e.id;
    r.number = i + 1;
    r.rect = e.rect;
    if (e.id) {
      // Ids are not checked for uniqueness: a repeated id resolves to the first slice carrying it.
      const auto it =
          std::find_if(slices.list.begin(), slices.list.end(), [&](const Slice& s) { return s.id == *e.id; });
      // The search cannot fail, because the id was taken from this same list.
      r.origin = it->origin;
      r.kind = it->kind;
      r.name = it->name;
    }
    // Unnamed slices of "shop.png" become "shop_01", "shop_02" and so on, but a lone slice is
    // plain "shop".
    if (r.name.empty()) r.name = single ? stem : fmt::format("{}_{:02}", stem, r.number);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace ostrel::doc::slices
