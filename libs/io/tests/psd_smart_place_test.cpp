// Smart-object placement blocks: the "SoLd" descriptor and the "PlLd" record read into a placement
// and written back, corners to affine and projective maps, and the warp descriptor both ways.

#include <gtest/gtest.h>

#include "ostrel/psd/io.hpp"
#include "psd/blocks.hpp"
#include "psd/smart_place.hpp"

namespace ostrel::io {
namespace {

namespace d = psd::descriptor;
using blocks::Quad;

// Keeps the arguments in order. With no arguments it gives an empty list, which some tests use as
// a "Trnf" without corners.
d::Value numbers(std::initializer_list<double> v) {
  d::val::List l;
  for (double x : v) l.values.push_back(blocks::dbl(x));
  return l;
}

d::Descriptor size_desc(double w, double h) {
  return blocks::make_desc("Pnt ").with("Wdth", blocks::dbl(w)).with("Hght", blocks::dbl(h));
}

// Lays the block out by hand: four tag bytes, the version, then the descriptor behind its own
// version 16. The tag sits in bytes 0 to 3, which is why a test can spoil it through index 0. Its
// letter case differs from the block key "SoLd".
psd::Bytes sold_block(const d::Descriptor& desc, std::uint32_t version = 4) {
  psd::Bytes out;
  psd::put(out, psd::code("soLD"));
  psd::put_u32(out, version);
  const psd::Bytes body = d::VersionedDescriptor{16, desc}.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The "Trnf" value goes in unchecked, so a caller can pass a list that is too short or holds other
// types. Keys are four bytes, hence the two spaces that fill up "Sz  ".
d::Descriptor placed_desc(d::Value trnf, double w, double h) {
  return blocks::make_desc("null")
      .with("Idnt", blocks::text("src"))
      .with("Trnf", std::move(trnf))
      .with("Sz  ", blocks::object(size_desc(w, h)));
}

// "Trnf" holds four corners as x, y pairs, clockwise from the top left. The affine maps the stored
// size onto them: a 100 by 50 source on a 200 by 100 box scales by 200 / 100 = 2 and 100 / 50 = 2.
// With seven numbers or a zero width the transform falls back to identity, while the id is still
// read.
TEST(PsdSmartPlace, DescriptorPlacements) {
  struct Case {
    const char* what;
    d::Value trnf;
    double w, h;
    std::array<double, 6> affine;
  };
  // Nine entries with a text in fifth place. Passing over the text leaves eight numbers, doubles
  // and integers mixed, which are the corners of the "doubled" case.
  d::val::List mixed;
  for (double x : {0.0, 0.0, 200.0, 0.0}) mixed.values.push_back(blocks::dbl(x));
  mixed.values.push_back(blocks::text("skip me"));
  for (std::int32_t x : {200, 100, 0, 100}) mixed.values.push_back(blocks::lng(x));
  const Case cases[] = {
      {"doubled", numbers({0, 0, 200, 0, 200, 100, 0, 100}), 100, 50, {2, 0, 0, 2, 0, 0}},
      {"seven numbers", numbers({0, 0, 200, 0, 200, 100, 0}), 100, 50, {1, 0, 0, 1, 0, 0}},
      {"no width", numbers({0, 0, 200, 0, 200, 100, 0, 100}), 0, 50, {1, 0, 0, 1, 0, 0}},
      {"integers and a text", mixed, 100, 50, {2, 0, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [id, affine] = blocks::parse_smart("SoLd", sold_block(placed_desc(c.trnf, c.w, c.h)));
    EXPECT_EQ(id, "src");
    EXPECT_EQ(affine.m, c.affine);
  }
  // The key picks the reader. The same layout under "SoLd" would scale by 2, since a 1 by 1 size
  // meets corners at 2, but under "PlLd" it gives identity.
  EXPECT_EQ(
      blocks::parse_smart("PlLd", sold_block(placed_desc(numbers({0, 0, 2, 0, 2, 2, 0, 2}), 1, 1))).second,
      geom::Affine::identity());
}

TEST(PsdSmartPlace, ReadsTheSmartObjectBlock) {
  // The right tag with half a version number behind it: too short, so nothing is returned.
  EXPECT_FALSE(smart_map::parse_sold(psd::Bytes{'s', 'o', 'L', 'D', 0, 0}));
  // A block that is valid but for its first tag byte, so the refusal comes from the tag alone.
  psd::Bytes wrong = sold_block(placed_desc(numbers({}), 1, 1));
  wrong[0] = 'x';
  EXPECT_FALSE(smart_map::parse_sold(wrong));

  d::Descriptor desc = placed_desc(numbers({0, 0, 200, 0, 200, 100, 0, 100}), 100, 50);
  // The text ends in two zero units, and both have to go for the result to equal "abc". The block
  // also carries version 5 instead of the default 4, and both are accepted.
  desc = std::move(desc).with("placed", d::val::Text{{{'a', 'b', 'c', 0, 0}}});
  const auto p = smart_map::parse_sold(sold_block(desc, 5));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->placed, "abc");
  EXPECT_EQ(p->transform.m, (std::array<double, 6>{2, 0, 0, 2, 0, 0}));
  EXPECT_FALSE(p->filters);
  EXPECT_EQ(smart_map::stored_size(p->descriptor), (std::pair{100.0, 50.0}));

  // A value of the wrong type costs that field but not the block: an integer under "placed" reads
  // as an empty string.
  d::Descriptor other = placed_desc(numbers({}), 1, 1).with("placed", blocks::lng(3));
  EXPECT_EQ(smart_map::parse_sold(sold_block(other))->placed, "");
}

// The sample placement. Its transform doubles a 100 by 50 source and shifts it by (10, 20), so the
// corners are (10, 20), (210, 20), (210, 120) and (10, 120). Leaving out the argument means a
// placement without smart filters.
smart_map::PlacedInfo info_of(std::optional<d::Descriptor> fx = std::nullopt) {
  smart_map::PlacedInfo info;
  info.id = "source-id";
  info.placed = "placed-id";
  info.transform = geom::Affine{{2, 0, 0, 2, 10, 20}};
  info.size = {100, 50};
  info.resolution = 300;
  info.filter_fx_desc = std::move(fx);
  return info;
}

// Dereferences the result unchecked, so pass it bytes that are known to parse.
d::Descriptor read_sold(const psd::Bytes& b) {
  return smart_map::parse_sold(b)->descriptor;
}

TEST(PsdSmartPlace, WritesAFreshDescriptor) {
  std::vector<std::string> warnings;
  // The null pointer means there is no earlier descriptor to build on, so every item comes from
  // the placement info.
  const d::Descriptor plain = read_sold(smart_map::sold_bytes(nullptr, info_of(), warnings));
  EXPECT_EQ(plain.items.size(), 17u);
  EXPECT_FALSE(plain.get("filterFX"));
  const d::Descriptor with =
      read_sold(smart_map::sold_bytes(nullptr, info_of(blocks::make_desc("filterFXStyle")), warnings));
  // The filter descriptor adds exactly one item to the 17 of the plain form.
  EXPECT_EQ(with.items.size(), 18u);
  EXPECT_TRUE(with.get("filterFX"));
  EXPECT_TRUE(warnings.empty());

  const auto p = smart_map::parse_sold(smart_map::sold_bytes(nullptr, info_of(), warnings));
  EXPECT_EQ(p->id, "source-id");
  EXPECT_EQ(p->placed, "placed-id");
  EXPECT_EQ(p->transform.m, (std::array<double, 6>{2, 0, 0, 2, 10, 20}));
  // The block is filled up to a multiple of four, and the parses above show that the filling does
  // not disturb the reader.
  EXPECT_EQ(smart_map::sold_bytes(nullptr, info_of(), warnings).size() % 4, 0u);
}

TEST(PsdSmartPlace, KeptDescriptorKeepsItsCornersWithinTolerance) {
  std::vector<std::string> warnings;
  const Quad q = smart_map::quad_points(info_of());
  // A corner that is off by 1e-7 counts as unchanged, so the stored "Trnf" stays as it was. At
  // 0.01 the placement has moved and the corners are written anew from the info.
  for (const auto& [delta, kept] : {std::pair{1e-7, true}, std::pair{0.01, false}}) {
    SCOPED_TRACE(delta);
    Quad moved = q;
    // Moving the x of one corner is enough to decide for the whole list.
    moved[0] += delta;
    d::Descriptor kept_desc =
        blocks::make_desc("null")
            .with("Idnt", blocks::text("source-id"))
            .with("placed", blocks::text("placed-id"))
            .with("Trnf",
                  numbers({moved[0], moved[1], moved[2], moved[3], moved[4], moved[5], moved[6], moved[7]}))
            .with("nonAffineTransform", blocks::lng(7))
            .with("filterFX", blocks::object(blocks::make_desc("filterFXStyle")))
            .with("filterFX", blocks::lng(1))
            .with("Sz  ", blocks::object(size_desc(100, 50)));
    const d::Descriptor out = read_sold(smart_map::sold_bytes(&kept_desc, info_of(), warnings));
    // Both keys stand or fall together: "nonAffineTransform" describes the same placement, so
    // keeping its old value beside new corners would leave the two in conflict.
    EXPECT_EQ(*out.get("Trnf") == *kept_desc.get("Trnf"), kept);
    EXPECT_EQ(*out.get("nonAffineTransform") == *kept_desc.get("nonAffineTransform"), kept);
    EXPECT_FALSE(out.get("filterFX"));  // no smart filters: every one goes
    EXPECT_EQ(out.items.front().key.bytes, "Idnt");
  }
}

TEST(PsdSmartPlace, PlacedLayerRecord) {
  std::vector<std::string> warnings;
  smart_map::PlacedInfo info = info_of();
  // The id is stored behind a single length byte, so 300 characters are cut to 255, the most that
  // byte can count.
  info.id = std::string(300, 'x');
  const psd::Bytes b = smart_map::plld_bytes(info, warnings);
  // Byte 8 is that length byte; the eight bytes before it are the tag and the version.
  EXPECT_EQ(b[8], 255);
  EXPECT_EQ(b.size() % 4, 0u);
  const auto rec = blocks::plld_record(b);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->id, std::string(255, 'x'));
  EXPECT_EQ(rec->quad, smart_map::quad_points(info));
  EXPECT_EQ(blocks::parse_plld_warp(b).kind, blocks::WarpRead::Kind::NoWarp);
  // Given the source size, the quad leads back to the exact transform it was made from. A
  // parallelogram needs no projective map, so the second result is empty.
  const auto [affine, h] = blocks::plld_transform(rec->quad, std::pair{100.0, 50.0}, std::nullopt);
  EXPECT_EQ(affine, info.transform);
  EXPECT_FALSE(h);

  // The record ends at byte 255 + 89 = 344: nine bytes up to the length byte, 255 of id, then 80
  // more that close with the corners. This cut stops one byte earlier.
  psd::Bytes cut(b.begin(), b.begin() + 255 + 88);
  EXPECT_FALSE(blocks::plld_record(cut));
  // A complete record followed by bytes that form no warp descriptor. That has to read as Invalid,
  // so that it can be told from a record that says it has no warp.
  psd::Bytes trailing(b.begin(), b.begin() + 255 + 89);
  trailing.insert(trailing.end(), {0, 0, 1});
  EXPECT_EQ(blocks::parse_plld_warp(trailing).kind, blocks::WarpRead::Kind::Invalid);
}

TEST(PsdSmartPlace, CornersToMaps) {
  const Quad q{0, 0, 100, 0, 100, 50, 0, 50};
  EXPECT_EQ(blocks::corners_affine(q, {0, 0, 50, 25})->m, (std::array<double, 6>{2, 0, 0, 2, 0, 0}));
  // The source is given by its edges, so this one is 50 by 25 and starts at (10, 10). The scale
  // stays 2, and the offset is 0 - 2 * 10 = -20.
  EXPECT_EQ(blocks::corners_affine(q, {10, 10, 60, 35})->m, (std::array<double, 6>{2, 0, 0, 2, -20, -20}));
  // A source without width has no scale, and a corner that is not finite has no map, so both give
  // an empty result.
  EXPECT_FALSE(blocks::corners_affine(q, {0, 0, 0, 25}));
  EXPECT_FALSE(blocks::corners_affine(Quad{0, 0, INFINITY, 0, 100, 50, 0, 50}, {0, 0, 50, 25}));

  // Four corners that form a parallelogram are refused here, because an affine map already covers
  // them.
  EXPECT_FALSE(blocks::corners_perspective(q, 50, 25));
  Quad moved = q;
  // Moves the bottom right corner from x = 100 to 101, which breaks the parallelogram and calls
  // for a projective map.
  moved[4] += 1;
  EXPECT_TRUE(blocks::corners_perspective(moved, 50, 25));
  EXPECT_TRUE(blocks::is_parallelogram(Quad{0, 0, 0.5, 0, 0.5 + 5e-7, 0.5, 0, 0.5}));
  // The corner is 0.005 off, which is 5e-7 of the 10000 edge, and still passes.
  EXPECT_TRUE(blocks::is_parallelogram(Quad{0, 0, 10000, 0, 10000.005, 10000, 0, 10000}));

  // Without a size the edges give it: 50 along the top edge, 100 down the left one.
  const auto [affine, h] =
      blocks::plld_transform(Quad{0, 0, 30, 40, -50, 100, -80, 60}, std::nullopt, std::nullopt);
  EXPECT_FALSE(h);
  // The top edge runs from (0, 0) to (30, 40), so its length is 50 and its x share 30 / 50. The
  // left edge runs to (-80, 60), length 100, with a y share of 60 / 100.
  EXPECT_DOUBLE_EQ(affine.m[0], 30.0 / 50);
  EXPECT_DOUBLE_EQ(affine.m[3], 60.0 / 100);
  const auto [a2, h2] = blocks::plld_transform(moved, std::pair{50.0, 25.0}, std::nullopt);
  EXPECT_TRUE(h2);
}

// Item order matters here: "warpValue" has to stay second, because a test replaces it through
// index 1.
d::Descriptor warp_desc_of(std::string_view style) {
  return blocks::make_desc("warp")
      .with("warpStyle", blocks::enumerated("warpStyle", style))
      .with("warpValue", blocks::dbl(20))
      .with("bounds", blocks::object(blocks::make_desc("classFloatRect")
                                         .with("Top ", blocks::dbl(0))
                                         .with("Left", blocks::dbl(0))
                                         .with("Btom", blocks::dbl(50))
                                         .with("Rght", blocks::dbl(100))));
}

TEST(PsdSmartPlace, WarpDescriptors) {
  using K = blocks::WarpRead::Kind;
  EXPECT_EQ(blocks::warp_of(warp_desc_of("warpNone")).kind, K::NoWarp);
  // An unknown style is Invalid and not NoWarp, so a warp that cannot be read is not taken for a
  // layer without one.
  EXPECT_EQ(blocks::warp_of(warp_desc_of("warpNoSuchStyle")).kind, K::Invalid);
  const auto arc = blocks::warp_of(warp_desc_of("warpArc"));
  ASSERT_EQ(arc.kind, K::Warp);
  EXPECT_EQ(arc.warp->style, geom::WarpStyle::Arc);
  EXPECT_EQ(arc.warp->bend, 20);
  EXPECT_FALSE(arc.warp->vertical);
  EXPECT_EQ(arc.warp->bounds, (geom::WarpBounds{0, 0, 100, 50}));

  // A known style is not enough: without bounds there is nothing to bend, and the descriptor is
  // Invalid.
  d::Descriptor no_bounds =
      blocks::make_desc("warp").with("warpStyle", blocks::enumerated("warpStyle", "warpArc"));
  EXPECT_EQ(blocks::warp_of(no_bounds).kind, K::Invalid);
  d::Descriptor text_bend = warp_desc_of("warpArc");
  // Overwrites "warpValue" in place with a text. The next line puts an integer where a rotation
  // enum belongs, and neither makes the whole warp unreadable.
  text_bend.items[1].value = blocks::text("20");
  text_bend = std::move(text_bend).with("warpRotate", blocks::lng(1));
  text_bend = std::move(text_bend).with("warpPerspective", blocks::dbl(30));
  const auto flat = blocks::warp_of(text_bend);
  ASSERT_EQ(flat.kind, K::Warp);
  EXPECT_EQ(flat.warp->bend, 0);  // a bend that is no number reads as 0
  EXPECT_FALSE(flat.warp->vertical);

  std::vector<std::string> warnings;
  // Without a warp a full descriptor is still written, with style "warpNone" and bounds taken from
  // the size arguments: "Rght" becomes 640.
  const d::Value none = smart_map::warp_desc(std::nullopt, warnings, 640, 480);
  const d::Descriptor& nd = none.as<d::val::Object>()->d;
  EXPECT_EQ(blocks::enum_of(nd.items, "warpStyle"), "warpNone");
  EXPECT_EQ(blocks::num(blocks::find(blocks::object_of(nd.get("bounds"))->items, "Rght")), 640);
  EXPECT_EQ(blocks::num(blocks::find(nd.items, "uOrder")), 4);
  EXPECT_FALSE(nd.get("customEnvelopeWarp"));

  geom::Warp custom;
  custom.style = geom::WarpStyle::Custom;
  custom.bounds = {0, 0, 100, 50};
  custom.mesh = geom::BezierMesh::identity(custom.bounds, 1, 1);
  // Shifts one control point so that the mesh is no longer the identity. The equality below then
  // proves that the points themselves travel.
  custom.mesh->points[5].x += 7;
  const d::Value written = smart_map::warp_desc(custom, warnings, 100, 50);
  const auto back = blocks::warp_of(written.as<d::val::Object>()->d);
  ASSERT_EQ(back.kind, K::Warp);
  EXPECT_EQ(back.warp->mesh, custom.mesh);
  EXPECT_TRUE(warnings.empty());

  // Two patches side by side. The warp is replaced by "warpNone" with a warning; the list was
  // empty until now, so it can be compared whole.
  custom.mesh = geom::BezierMesh::identity(custom.bounds, 2, 1);
  const d::Value dropped = smart_map::warp_desc(custom, warnings, 100, 50);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "a custom warp with more than one patch was written to PSD without its warp"});
  EXPECT_EQ(blocks::enum_of(dropped.as<d::val::Object>()->d.items, "warpStyle"), "warpNone");
}

}  // namespace
}  // namespace ostrel::io
