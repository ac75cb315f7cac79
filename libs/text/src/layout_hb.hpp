#pragma once
// HarfBuzz faces opened over shared font bytes, owned by RAII handles.

#include "harfbuzz_api.hpp"

#include <cstdint>
#include <memory>

#include "ostrel/text/font_data.hpp"

namespace ostrel::text::hb {

struct FaceDeleter {
  void operator()(hb_face_t* f) const { harfbuzz().hb_face_destroy(f); }
};
struct FontDeleter {
  void operator()(hb_font_t* f) const { harfbuzz().hb_font_destroy(f); }
};
using Face = std::unique_ptr<hb_face_t, FaceDeleter>;
using Font = std::unique_ptr<hb_font_t, FontDeleter>;

// The blob keeps its own reference to the bytes, so the face outlives the caller's copy. A face
// index past the collection gives HarfBuzz's empty face, which has no glyphs: callers check
// glyph_count.
Face open_face(const FontData& data, std::uint32_t index);

// A font at units-per-em scale (positions in font units) at the given normalised coordinates.
Font open_font(hb_face_t* face, const std::int16_t* coords, std::size_t n);

}  // namespace ostrel::text::hb
