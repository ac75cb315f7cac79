// The font file reader on hostile bytes: collection headers, the table directory, names, the
// character map, feature and axis lists, metrics, outlines and the vertical tables, then the
// collection's registration and the property-list reader of the locale detection. Nothing may read
// outside the bytes or fail to end.

#include <cstdint>
#include <span>

#include "ostrel/text/cjk.hpp"
#include "ostrel/text/font_collection.hpp"
#include "ostrel/text/font_file.hpp"

using namespace ostrel::text;

namespace {

struct CountingPen : Pen {
  std::size_t ops = 0;
  void move_to(float, float) override { ++ops; }
  void line_to(float, float) override { ++ops; }
  void quad_to(float, float, float, float) override { ++ops; }
  void curve_to(float, float, float, float, float, float) override { ++ops; }
  void close() override { ++ops; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)cjk::bplist_first_language(bytes);
  FontData font = FontData::copy(bytes);
  unsigned count = face_count(bytes);
  for (unsigned i = 0; i < count && i < 4; ++i) {
    auto face = Face::open(font, i);
    if (!face) continue;
    for (auto id : {NameId::family, NameId::subfamily, NameId::full_name, NameId::postscript,
                    NameId::typographic_family, NameId::typographic_subfamily})
      (void)face->name(id);
    for (char32_t c : {U' ', U'A', U'\u00E9', U'\u65E5', U'\U0001F600'}) (void)face->glyph(c);
    (void)face->gsub_features();
    (void)face->weight();
    (void)face->style();
    (void)face->stretch();
    Variation v{make_tag('w', 'g', 'h', 't'), 700};
    auto coords = face->normalize({&v, 1});
    SizedFont sized(*face, 16, coords);
    (void)sized.metrics();
    unsigned glyphs = face->glyph_count();
    for (GlyphId g = 0; g < glyphs && g < 64; ++g) {
      CountingPen pen;
      (void)sized.draw(g, pen);
      (void)sized.advance(g);
      (void)sized.vertical_advance(g);
      (void)sized.bounds(g);
      (void)face->vertical_origin(g);
      (void)face->top_side_bearing(g);
    }
  }
  FontCollection collection;
  for (const auto& family : collection.register_bytes(font)) {
    (void)collection.match(family.id, 700, FaceStyle::italic, 1.25f);
    for (const auto& record : collection.faces(family.id)) (void)collection.open(record);
  }
  return 0;
}
