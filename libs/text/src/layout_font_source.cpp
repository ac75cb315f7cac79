/*
 * Finds a face for a family name in a font collection and numbers its data, so that caches can use
 * the number as a key.
 */
#include "ostrel/text/layout_font_source.hpp"

#include <mutex>
#include <vector>

namespace ostrel::text {

// Numbers start at 1 and entries are not removed, so a number stands for the same data until the
// end of the run.
std::uint64_t font_identity(const FontData& data) {
  static std::mutex mutex;
  static std::vector<FontData> known;
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].same(data)) return i + 1;
  }
  known.push_back(data);
  return known.size();
}

std::optional<LayoutFont> CollectionFontSource::match(std::string_view family, std::uint16_t weight,
                                                      bool italic) {
  const FaceStyle style = italic ? FaceStyle::italic : FaceStyle::normal;
  auto face_of = [&](FamilyId id) -> std::optional<LayoutFont> {
    const auto k = fonts_.match(id, float(weight), style);
    if (!k) return std::nullopt;
    const FaceRecord& r = fonts_.faces(id)[*k];
    return LayoutFont{r.data, r.index, font_identity(r.data), r.weight, r.style != FaceStyle::normal};
  };
  // A family of that name in the collection wins over a generic name, even when it has no matching
  // face.
  if (auto id = fonts_.family_id(family)) return face_of(*id);
  for (int g = 0; g < generic_family_count; ++g) {
    if (generic_family_name(GenericFamily(g)) != family) continue;
    for (FamilyId id : fonts_.generic_families(GenericFamily(g))) {
      if (auto f = face_of(id)) return f;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::text
