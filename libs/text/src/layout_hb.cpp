/*
 * Opens HarfBuzz faces over shared font bytes and makes fonts from them, each returned in a handle
 * that releases it.
 */
#include "layout_hb.hpp"
#include "harfbuzz_api.hpp"

#include <vector>

namespace ostrel::text::hb {

Face open_face(const FontData& data, std::uint32_t index) {
  // HarfBuzz's empty face is a shared inert object, so the handle may destroy it like any other.
  if (data.empty() || data.size() > 0x7fffffffu) return Face(harfbuzz().hb_face_get_empty());
  // The blob holds its own reference to the bytes, so the face outlives the caller's copy.
  auto* keep = new FontData(data);
  hb_blob_t* blob = harfbuzz().hb_blob_create(reinterpret_cast<const char*>(keep->bytes().data()),
                                              static_cast<unsigned>(keep->size()), HB_MEMORY_MODE_READONLY,
                                              keep, [](void* p) { delete static_cast<FontData*>(p); });
  hb_face_t* face = harfbuzz().hb_face_create(blob, index);
  // The face has its own reference to the blob, which frees the bytes' holder when the last
  // reference goes.
  harfbuzz().hb_blob_destroy(blob);
  return Face(face);
}

Font open_font(hb_face_t* face, const std::int16_t* coords, std::size_t n) {
  hb_font_t* font = harfbuzz().hb_font_create(face);
  // Without coordinates the font stays at the default instance.
  if (n > 0) {
    std::vector<int> c(coords, coords + n);
    harfbuzz().hb_font_set_var_coords_normalized(font, c.data(), static_cast<unsigned>(c.size()));
  }
  return Font(font);
}

}  // namespace ostrel::text::hb
