// Vector masks as path records: the block header and its flags, the inverted-mask convention, the
// test that keeps an imported block, and the shared sample files.

#include <gtest/gtest.h>

#include <cmath>

#include "helpers.hpp"
#include "ostrel/psd/io.hpp"
#include "psd/blocks.hpp"
#include "psd/vector_map.hpp"

namespace ostrel::io::vector_map {
namespace {

using doc::vector::FillRule;
using doc::vector::Knot;
using doc::vector::PathOp;
using doc::vector::Subpath;
using test::Bytes;

// Four corner knots, starting at (x, y) and going round by way of (x + side, y). As records a
// square takes five: one length record and four knots. The tests count on that when they look for
// the next subpath.
Subpath square(double x, double y, double side, PathOp op) {
  Subpath s;
  s.closed = true;
  s.op = op;
  for (auto [px, py] : {std::pair{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}})
    s.knots.push_back(Knot::corner({px, py}));
  return s;
}

// The operation stored in the length record of the subpath that starts at record `index`.
std::int16_t op_at(const Bytes& block, std::size_t record) {
  // Eight bytes of header, 26 for each record, then the 2-byte selector and the 2-byte knot count.
  // Record 2, the first after the two fill records, has its operation at 8 + 52 + 4 = 64.
  const std::size_t at = 8 + 26 * record + 2 + 2;
  // The cast to a signed type matters: the bytes FF FF have to read as -1, which is a code in use.
  return static_cast<std::int16_t>(block[at] << 8 | block[at + 1]);
}
// Puts the four flag bytes behind the version together, high byte first. The tests use bit 1 for
// inverted and bit 4 for disabled.
std::uint32_t flags_of(const Bytes& block) {
  return std::uint32_t{block[4]} << 24 | std::uint32_t{block[5]} << 16 | std::uint32_t{block[6]} << 8 |
         block[7];
}

TEST(PsdVectorMask, HeaderLengthsAndFlags) {
  // Version 3 with flag 1 and no records at all. That is a valid block: the path is empty,
  // inverted is set, and the raw flags come back as the second result.
  const Bytes header_only{0, 0, 0, 3, 0, 0, 0, 1};
  const auto empty = path_from_vmsk(header_only, 100, 50);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.subpaths.empty());
  EXPECT_TRUE(empty->first.inverted);
  EXPECT_EQ(empty->second, 1u);
  // One byte short of the header, so there is nothing to read.
  EXPECT_FALSE(path_from_vmsk(Bytes(7, 0), 100, 50));

  // One open knot record makes a subpath only when the whole record is there.
  Bytes block = header_only;
  block[7] = 0;
  Bytes record(26, 0);
  record[1] = 5;
  Bytes with = block;
  // Leaves out the last byte of the record, so the block has 8 + 25 = 33 bytes. The incomplete
  // record is dropped without failing the block, and adding one byte below brings the subpath into
  // being.
  with.insert(with.end(), record.begin(), record.end() - 1);
  ASSERT_EQ(with.size(), 33u);
  EXPECT_TRUE(path_from_vmsk(with, 100, 50)->first.subpaths.empty());
  with.push_back(0);
  EXPECT_EQ(path_from_vmsk(with, 100, 50)->first.subpaths.size(), 1u);
}

TEST(PsdVectorMask, ASubtractingFirstSubpathMeansInverted) {
  Path photoshop;
  photoshop.subpaths = {square(0, 0, 10, PathOp::Subtract), square(20, 20, 10, PathOp::Combine)};
  const Bytes written = vmsk_bytes(photoshop, 0, 100, 100);
  // Written as found: the first subpath combines, the invert flag stays clear.
  EXPECT_EQ(op_at(written, 2), 1);
  EXPECT_EQ(flags_of(written) & 1u, 0u);

  // A block that Photoshop wrote with a subtracting first subpath.
  Bytes ps = written;
  // Byte 65 is the low half of the first subpath's operation, at 64 and 65. It goes from 1,
  // combine, to 2, subtract.
  ps[8 + 26 * 2 + 5] = 2;
  const auto read = path_from_vmsk(ps, 100, 100);
  ASSERT_TRUE(read);
  // Taking A from a full area and then adding B gives the same as inverting A minus B. So the
  // first subpath becomes a combine, the second changes from combine to subtract, and the mask is
  // marked inverted.
  EXPECT_TRUE(read->first.inverted);
  EXPECT_EQ(read->first.subpaths[0].op, PathOp::Combine);
  EXPECT_EQ(read->first.subpaths[1].op, PathOp::Subtract);
  const Bytes back = vmsk_bytes(read->first, 0, 100, 100);
  // Writing keeps the inverted form: the flag is set and the operations stay 1 and 2. The bytes
  // differ from those first read, but they lead to the same path.
  EXPECT_EQ(flags_of(back) & 1u, 1u);
  EXPECT_EQ(op_at(back, 2), 1);
  EXPECT_EQ(op_at(back, 7), 2);
  EXPECT_EQ(path_from_vmsk(back, 100, 100)->first, read->first);
}

TEST(PsdVectorMask, EmptyMasksAndTheMatchTest) {
  VectorMask none;
  const Bytes empty = vector_mask_bytes(none, 10, 10);
  // A mask without an outline still writes two records, the fill rule and the initial fill: 8 + 52
  // = 60 bytes.
  ASSERT_EQ(empty.size(), 8u + 2 * 26);
  // Byte 37 is the low half of the value behind the selector of the second record. Without it a
  // mask that has no outline would hide the whole layer.
  EXPECT_EQ(empty[8 + 26 + 3], 1);  // the fill starts with every pixel
  EXPECT_EQ(flags_of(empty), 0u);
  const auto read = vector_mask_from_block(empty, 10, 10);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, none);
  EXPECT_TRUE(vector_mask_block_matches(empty, none, 10, 10));

  VectorMask mask;
  // Coordinates are stored as fractions of the canvas with 24 binary places. 1.5 / 64 and 2.25 /
  // 32 fit exactly, so the mask can be compared for equality after the trip.
  mask.path.subpaths = {square(1.5, 2.25, 4, PathOp::Combine)};
  mask.enabled = false;
  const Bytes block = vector_mask_bytes(mask, 64, 32);
  // A disabled mask sets the 4, while its outline is written all the same.
  EXPECT_EQ(flags_of(block), 4u);
  EXPECT_TRUE(vector_mask_block_matches(block, mask, 64, 32));
  EXPECT_EQ(*vector_mask_from_block(block, 64, 32), mask);

  struct Change {
    const char* what;
    void (*apply)(VectorMask&);
  };
  // Each entry alters one property. All of them have to count as an edit, because a missed one
  // would let the old block be written in place of the new mask.
  const Change changes[] = {
      {"even-odd fill", [](VectorMask& m) { m.path.fill_rule = FillRule::EvenOdd; }},
      {"unlinked", [](VectorMask& m) { m.linked = false; }},
      {"enabled", [](VectorMask& m) { m.enabled = true; }},
      {"inverted", [](VectorMask& m) { m.path.inverted = true; }},
      {"anchor moved 1e-9", [](VectorMask& m) { m.path.subpaths[0].knots[1].anchor.x += 1e-9; }},
      {"smooth", [](VectorMask& m) { m.path.subpaths[0].knots[0].smooth = true; }},
      {"open", [](VectorMask& m) { m.path.subpaths[0].closed = false; }},
  };
  for (const auto& c : changes) {
    // Starts again from the unchanged mask, so the changes do not add up. The shift of 1e-9 is far
    // below the storage step of 64 / 2^24, about 4e-6, so comparing encoded bytes would miss it.
    VectorMask changed = mask;
    c.apply(changed);
    EXPECT_FALSE(vector_mask_block_matches(block, changed, 64, 32)) << c.what;
  }
  // A block that cannot be read matches no mask, so the answer is false and not an error.
  EXPECT_FALSE(vector_mask_block_matches(Bytes{1, 2}, mask, 64, 32));
}

TEST(PsdVectorMask, CoordinatesAndOperations) {
  Path p;
  p.subpaths = {square(0, 0, 1, PathOp::Combine), square(0, 0, 1, PathOp::Intersect),
                square(0, 0, 1, PathOp::Exclude), square(0, 0, 1, PathOp::Join)};
  // Gives one knot a control point away from its anchor, with values that are exact in binary.
  // Corner knots alone would not show whether anchors and control points are mixed up.
  p.subpaths[0].knots[1].out_ctrl = {0.75, 0.125};
  // A zero-wide canvas writes coordinates as if it were one pixel wide.
  const Records zero = path_to_records(p, 0, 0);
  const Path read = path_from_records(zero, 1, 1);
  EXPECT_EQ(read, p);
  const Path doubled = path_from_records(path_to_records(p, 4, 8), 4, 8);
  EXPECT_EQ(doubled, p);
  const Bytes block = vmsk_bytes(p, 0, 1, 1);
  // The squares start at records 2, 7, 12 and 17, five apart. Their codes are 1 for combine, 3 for
  // intersect, 0 for exclude and -1 for join.
  EXPECT_EQ(op_at(block, 2), 1);
  EXPECT_EQ(op_at(block, 7), 3);
  EXPECT_EQ(op_at(block, 12), 0);
  EXPECT_EQ(op_at(block, 17), -1);
  // Codes outside -1..3 combine.
  Bytes odd = block;
  // Record 7 is the length record of the second subpath, and this is the low byte of its
  // operation.
  odd[8 + 26 * 7 + 5] = 9;
  EXPECT_EQ(path_from_vmsk(odd, 1, 1)->first.subpaths[1].op, PathOp::Combine);

  // The same records in the form of a path resource, which goes without the version and flags of
  // the mask block.
  const psd::path::PathData data{zero};
  const auto resource = path_from_resource(data.to_bytes(), 1, 1);
  ASSERT_TRUE(resource);
  EXPECT_EQ(*resource, p);
}

TEST(PsdVectorMask, SampleFilesOpenWithTheirMasksAndKeepTheBlocks) {
  // mask_vector.psd: a group whose mask has no outline and hides nothing.
  // A shape layer's outline is its shape, not a vector mask (the shape tests read layer_shape.psd).
  for (const auto& [file, knots] :
       {std::pair{"psd/mask_vector.psd", 0u}, {"psd/mask_vector_feather.psd", 4u}}) {
    const Bytes bytes = test::read_bytes(test::testdata(file));
    const auto r = import_with_svg_group_depth_and_interrupt(file, bytes, SVG_GROUP_DEPTH, {});
    ASSERT_TRUE(r) << file;
    // The loop runs to the end, so with several masked layers this would be the last one.
    const doc::Layer* masked = nullptr;
    for (const auto& w : r->document.walk())
      if (w.layer->vector_mask) masked = w.layer;
    ASSERT_TRUE(masked) << file;
    const auto& path = masked->vector_mask->path;
    EXPECT_FALSE(path.inverted) << file;
    // Guards the access to the first subpath: the sample without an outline has none, and counts
    // as zero knots.
    EXPECT_EQ(path.subpaths.empty() ? 0u : path.subpaths[0].knots.size(), knots) << file;
    for (const auto& w : r->warnings) EXPECT_EQ(w.find("vector mask"), std::string::npos) << w;

    auto saved = export_with(r->document, "out.psd", {}, {});
    ASSERT_TRUE(saved) << file;
    const auto again =
        import_with_svg_group_depth_and_interrupt("out.psd", saved->bytes, SVG_GROUP_DEPTH, {});
    ASSERT_TRUE(again) << file;
    const doc::Layer* back = nullptr;
    for (const auto& w : again->document.walk())
      if (w.layer->vector_mask) back = w.layer;
    ASSERT_TRUE(back) << file;
    EXPECT_EQ(*back->vector_mask, *masked->vector_mask) << file;
    // A mask block can go by either of two keys, so both are looked for and the first found is
    // returned as a copy.
    auto block_of = [](const doc::Layer& l) -> Bytes {
      for (const auto& b : l.psd_blocks)
        if (b.key == std::array<std::uint8_t, 4>{'v', 's', 'm', 's'} ||
            b.key == std::array<std::uint8_t, 4>{'v', 'm', 's', 'k'})
          return *b.data;
      return {};
    };
    // An equal mask is not enough here. Nobody changed it, so the imported block has to come back
    // byte for byte.
    EXPECT_EQ(block_of(*back), block_of(*masked)) << file;
  }
}

TEST(PsdVectorMask, AnEditedMaskIsWrittenAnew) {
  // On a 40 by 20 canvas the square's edges lie at 5 / 40 = 0.125, 15 / 40 = 0.375, 5 / 20 = 0.25
  // and 15 / 20 = 0.75. All are exact in binary, so the mask read back can be compared for
  // equality.
  doc::Document d = test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 40, 20, {1, 0, 0, 1});
  VectorMask mask;
  mask.path.subpaths = {square(5, 5, 10, PathOp::Combine)};
  mask.linked = false;
  d.layers[0].vector_mask = mask;
  auto saved = export_with(d, "out.psd", {}, {});
  ASSERT_TRUE(saved);
  for (const auto& w : saved->warnings) EXPECT_EQ(w.find("vector mask"), std::string::npos) << w;
  const auto r = import_with_svg_group_depth_and_interrupt("out.psd", saved->bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->document.layers[0].vector_mask);
  EXPECT_EQ(*r->document.layers[0].vector_mask, mask);

  // The copy takes along whatever the import stored with the layer, including the old mask block.
  // The edit makes that block stale, so the save must not reuse it.
  doc::Document edited = r->document;
  edited.layers[0].vector_mask->path.subpaths[0].knots[0].anchor = {0, 0};
  auto resaved = export_with(edited, "out.psd", {}, {});
  ASSERT_TRUE(resaved);
  const auto r2 = import_with_svg_group_depth_and_interrupt("out.psd", resaved->bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2->document.layers[0].vector_mask, *edited.layers[0].vector_mask);

  // Taking the mask away has to take its block away too, or the old outline would be back on the
  // next opening.
  edited.layers[0].vector_mask.reset();
  auto removed = export_with(edited, "out.psd", {}, {});
  const auto r3 = import_with_svg_group_depth_and_interrupt("out.psd", removed->bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(r3);
  EXPECT_FALSE(r3->document.layers[0].vector_mask);
}

namespace d = psd::descriptor;

// The shape descriptor inside a 'vogk' block.
d::Descriptor origin_of(const Bytes& block) {
  // Skips the 4-byte version in front of the descriptor. The std::get calls throw if the list or
  // its first entry has another type, which fails the test.
  psd::Reader r(psd::ByteView(block).subspan(4));
  auto vd = d::VersionedDescriptor::read(r);
  if (!vd) throw std::runtime_error(vd.error().message());
  return std::get<d::val::Object>(
             std::get<d::val::List>(vd->descriptor.get("keyDescriptorList")->v).values[0].v)
      .d;
}

// The counterpart of origin_of: wraps one shape in the list and descriptor that the reader
// expects, behind version 1. Tests take a shape out, change it and wrap it again.
Bytes vogk_with(d::Descriptor shape) {
  d::Descriptor top = blocks::make_desc("null");
  top = std::move(top).with("keyDescriptorList", d::val::List{{blocks::object(std::move(shape))}});
  Bytes out{0, 0, 0, 1};
  const Bytes body = d::VersionedDescriptor{16, std::move(top)}.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(PsdLiveShape, OriginationDataBothWays) {
  using doc::vector::LiveEllipse;
  using doc::vector::LiveLine;
  using doc::vector::LiveRect;
  // Later checks pick these by position: 0 is the plain rectangle, 1 the rounded one, 3 the line.
  const doc::vector::LiveShape shapes[] = {LiveRect{{1, 2, 30, 40}, {0, 0, 0, 0}},
                                           LiveRect{{1, 2, 30, 40}, {0.5, 0, 2, 0}},
                                           LiveEllipse{{5, 6, 7, 8}}, LiveLine{{10, 40}, {30, 20}, 3}};
  for (const auto& live : shapes) {
    const auto block = vogk_bytes(live, 300);
    ASSERT_TRUE(block) << doc::vector::debug_string(live);
    EXPECT_EQ(live_from_vogk(*block), live) << doc::vector::debug_string(live);
  }
  const d::Descriptor plain = origin_of(*vogk_bytes(shapes[0], 72));
  EXPECT_EQ(blocks::num(plain.get("keyOriginType")), 1.0);
  EXPECT_EQ(plain.get("keyOriginRRectRadii"), nullptr);
  const d::Descriptor rounded = origin_of(*vogk_bytes(shapes[1], 72));
  EXPECT_EQ(blocks::num(rounded.get("keyOriginType")), 2.0);
  // The radii are {0.5, 0, 2, 0}, and the third belongs to the bottom right corner. The plain
  // rectangle has no radii item at all and uses origin type 1 instead of 2.
  EXPECT_EQ(blocks::num(blocks::object_of(rounded.get("keyOriginRRectRadii"))->get("bottomRight")), 2.0);
  const d::Descriptor line = origin_of(*vogk_bytes(shapes[3], 72));
  const d::Descriptor* box = blocks::object_of(line.get("keyOriginShapeBBox"));
  ASSERT_TRUE(box);
  // The line goes from (10, 40) up to (30, 20), so the box takes the smaller y, 20, as its top. A
  // box cannot tell which diagonal was drawn, yet the round trip above returns the same end
  // points.
  EXPECT_EQ(blocks::num(box->get("Top ")), 20.0);
  EXPECT_EQ(blocks::num(box->get("Left")), 10.0);
  EXPECT_EQ(blocks::num(box->get("Btom")), 40.0);
  EXPECT_EQ(blocks::num(box->get("Rght")), 30.0);
  // A polygon has no form in this block, so no bytes are made for it.
  EXPECT_FALSE(vogk_bytes(doc::vector::LivePolygon{{0, 0, 1, 1}, 5, 0.5}, 72));

  // Shapes Photoshop no longer draws from their settings read as none.
  auto with = [&](std::initializer_list<std::pair<const char*, d::Value>> extra) {
    // Starts from a rectangle that reads well, so a refusal can come only from the items added to
    // it.
    d::Descriptor shape = origin_of(*vogk_bytes(shapes[0], 72));
    for (const auto& [k, v] : extra) shape = std::move(shape).with(k, v);
    return vogk_with(std::move(shape));
  };
  // Builds a transform with a chosen x scale. The "tx" item can be left out to try an incomplete
  // descriptor.
  auto transform = [](double xx, bool with_tx) {
    d::Descriptor t = blocks::make_desc("Trnf");
    t = std::move(t)
            .with("xx", blocks::dbl(xx))
            .with("xy", blocks::dbl(0))
            .with("yx", blocks::dbl(0))
            .with("yy", blocks::dbl(1));
    if (with_tx) t = std::move(t).with("tx", blocks::dbl(0));
    return blocks::object(std::move(t));
  };
  // A scale of 0.999 is already too far from identity: the shape on the canvas would no longer be
  // the one in the settings.
  EXPECT_FALSE(live_from_vogk(with({{"Trnf", transform(0.999, true)}})));
  // With scale 1 and no "tx" the shape is accepted, so a missing offset counts as zero.
  EXPECT_TRUE(live_from_vogk(with({{"Trnf", transform(1, false)}})));
  EXPECT_FALSE(live_from_vogk(with({{"keyShapeInvalidated", blocks::boolean(true)}})));
  d::Descriptor odd = origin_of(*vogk_bytes(shapes[0], 72));
  // Relies on the first item being an integer; std::get throws if the writer's item order changes.
  std::get<d::val::Integer>(odd.items[0].value.v).v = 3;
  EXPECT_FALSE(live_from_vogk(vogk_with(odd)));
  // Shorter than the 4-byte version, so it reads as no shape.
  EXPECT_FALSE(live_from_vogk(Bytes{0, 0, 0}));
}

}  // namespace
}  // namespace ostrel::io::vector_map
