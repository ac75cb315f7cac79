// The pieces of a written layer record: blend keys, names, channel compression and planes, masks,
// flags and the carried blocks.

#include <gtest/gtest.h>

#include <string>

#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "psd/content_blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/layer_records.hpp"

namespace ostrel::io::psd_export {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using color::blend::BlendMode;
using psd::code;

// Returns the four key bytes as text, trailing blanks included, so Multiply compares as "mul "
// with its space.
std::string key_text(psd::BlendKey k) {
  const auto c = k.code();
  return std::string(c.begin(), c.end());
}

TEST(PsdLayerRecords, BlendModesMapByPositionAndTheRestWarn) {
  struct Case {
    BlendMode mode;
    const char* key;
    // Null for a mode that has its own key. Otherwise it is the display name the warning has to
    // use, which can differ from the enumerator: Xor is reported as "XOR".
    const char* unmapped;
  };
  const Case cases[] = {{BlendMode::PassThrough, "pass", nullptr},
                        {BlendMode::Multiply, "mul ", nullptr},
                        {BlendMode::Exclusion, "smud", nullptr},
                        {BlendMode::Luminosity, "lum ", nullptr},
                        {BlendMode::Reflect, "norm", "Reflect"},
                        {BlendMode::Xor, "norm", "XOR"},
                        {BlendMode::PaintNetColorDodge, "norm", "Color Dodge (Paint.NET)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(key_text(blend_key(c.mode)), c.key);
    const auto warning = blend_warning("Top", std::nullopt, c.mode);
    if (c.unmapped) {
      // Asserted rather than expected, because the next check dereferences the optional.
      ASSERT_TRUE(warning);
      EXPECT_EQ(*warning,
                std::string("layer \"Top\": ") + c.unmapped +
                    " has no PSD equivalent and was written as Normal; save as .ostrel to preserve it");
    } else {
      EXPECT_FALSE(warning);
    }
  }
  // With an effect name given, the warning puts it after the layer name, so a user can tell an
  // effect's blend mode from the layer's own.
  EXPECT_EQ(
      *blend_warning("Top", "Drop Shadow", BlendMode::Glow),
      "layer \"Top\", Drop Shadow: Glow has no PSD equivalent and was written as Normal; save as .ostrel to "
      "preserve it");
}

TEST(PsdLayerRecords, LegacyNamesKeepPrintableAsciiAndCutAt255Characters) {
  EXPECT_TRUE(legacy_name("").empty());
  // Replacement counts characters, not bytes. The two-byte é, the tab and the four-byte emoji each
  // become one question mark, while "A", "z" and "~" pass through, which gives six characters.
  const psd::Bytes mixed = legacy_name("A\xC3\xA9\tz\xF0\x9F\x98\x80~");
  EXPECT_EQ(std::string(mixed.begin(), mixed.end()), "A??z?~");
  std::string long_name;
  // 300 two-byte characters are 600 bytes of input. After replacement they are 300 question marks,
  // cut to 255, the most that the single length byte of a Pascal string can express.
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";
  EXPECT_EQ(legacy_name(long_name).size(), 255u);
}

TEST(PsdLayerRecords, ChannelCompressionFollowsDepthAndSize) {
  // 400 bytes for 10 by 10 floats. Float samples must take the prediction path, and decoding has
  // to give back the identical bytes, since this path is lossless.
  const psd::Bytes f32(10 * 10 * 4, 0x3F);
  const auto zip = encode_channel(SampleType::F32, false, 0, f32, 10, 10);
  EXPECT_EQ(zip.compression, psd::Compression::ZipPrediction);
  EXPECT_EQ(*zip.decode(10, 10, 32, false), f32);

  // A channel with no area stays raw with no data at all, so no compressed stream is made for zero
  // rows.
  const auto empty = encode_channel(SampleType::U8, false, -1, {}, 0, 0);
  EXPECT_EQ(empty.compression, psd::Compression::Raw);
  EXPECT_TRUE(empty.data.empty());

  psd::Bytes u8(7 * 3);
  // Stepping by 37 modulo 256 makes neighbouring bytes differ, for example 222 and then 3 at
  // indexes 6 and 7, so the run-length coder has to store literals rather than runs.
  for (std::size_t i = 0; i < u8.size(); ++i) u8[i] = static_cast<std::uint8_t>(i * 37);
  // Both file variants are tried because the table of row lengths uses two-byte entries in PSD and
  // four-byte entries in PSB. The decoder must be given the same flag as the encoder.
  for (bool psb : {false, true}) {
    const auto rle = encode_channel(SampleType::U8, psb, 1, u8, 7, 3);
    EXPECT_EQ(rle.compression, psd::Compression::Rle);
    EXPECT_EQ(*rle.decode(7, 3, 8, psb), u8);
  }
}

TEST(PsdLayerRecords, PixelsBecomeBigEndianPlanesOverTheirBounds) {
  raster::Surface s(PixelFormat{ColorMode::Rgb, SampleType::U16, true});
  // The rectangle is left, top, right, bottom, so this fills 3 by 2 pixels. The blue value is
  // chosen to land exactly on the 16-bit sample 0x1234, whose two bytes differ and so reveal their
  // order.
  s.fill_rect(geom::Rect{3, 2, 6, 4}, std::vector<float>{1.0f, 0.0f, 0x1234 / 65535.0f, 0.5f});
  const PixelChannels pc = pixel_channels(s, 3, false, false);
  // psd::Rect runs top, left, bottom, right, so the same area reads 2, 3, 4, 6 here.
  EXPECT_EQ(pc.rect, (psd::Rect{2, 3, 4, 6}));
  ASSERT_EQ(pc.channels.size(), 4u);
  // Transparency, id -1, comes first in the record although alpha is the last sample of a surface
  // pixel. The colour ids 0 to 2 follow.
  EXPECT_EQ(pc.channels[0].first, -1);
  EXPECT_EQ(pc.channels[3].first, 2);
  const psd::Bytes blue = *pc.channels[3].second.decode(3, 2, 16, false);
  // Six pixels of two bytes each.
  ASSERT_EQ(blue.size(), 12u);
  EXPECT_EQ(blue[0], 0x12);
  EXPECT_EQ(blue[1], 0x34);
  const psd::Bytes alpha = *pc.channels[0].second.decode(3, 2, 16, false);
  // 0.5 of 65535 is 32767.5, which rounds up to 0x8000. Truncation would give a high byte of 0x7F
  // and fail here.
  EXPECT_EQ(alpha[0], 0x80);

  // Photoshop stores ink as 255 − v; transparency is never inverted.
  raster::Surface k(PixelFormat{ColorMode::Cmyk, SampleType::U8, true});
  // Full cyan is 255 and is stored as 0, empty magenta as 255, and black 128 as 127. The opaque
  // alpha stays 255, which would be 0 if it were inverted along with the inks.
  k.fill_rect(geom::Rect{0, 0, 1, 1}, std::vector<float>{1.0f, 0.0f, 1.0f, 128 / 255.0f, 1.0f});
  const PixelChannels kc = pixel_channels(k, 4, true, false);
  const std::uint8_t expect[] = {255, 0, 255, 0, 127};  // -1, C, M, Y, K
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ((*kc.channels[i].second.decode(1, 1, 8, false))[0], expect[i]) << i;

  // Nothing but the default pixel: no rectangle, empty raw channels.
  const PixelChannels none =
      pixel_channels(raster::Surface(PixelFormat{ColorMode::Rgb, SampleType::U8, true}), 3, false, false);
  EXPECT_EQ(none.rect, psd::Rect{});
  // An empty layer still lists each of its four channels; only their rectangle and data are empty.
  ASSERT_EQ(none.channels.size(), 4u);
  for (const auto& [id, ch] : none.channels) {
    EXPECT_EQ(ch.compression, psd::Compression::Raw);
    EXPECT_TRUE(ch.data.empty());
  }
}

// Runs and literals over several tile rows, never transparent, so the content bounds are `area`.
raster::Surface patterned(const PixelFormat& format, const geom::Rect& area) {
  raster::Surface s(format);
  const std::size_t channels = format.channels();
  std::vector<float> values(channels * area.width() * area.height());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t pixel = i / channels, k = i % channels;
    const std::size_t x = pixel % area.width(), y = pixel / area.width();
    // Pixels where (x + 2y) % 97 is below 40 form long runs of 0.25. The others vary with column,
    // row and channel: x = 40, y = 0, k = 0 gives 13 / 49. The 2y term shifts the runs from row to
    // row, so both kinds of data meet the band edges at varying places.
    const float v = (x + 2 * y) % 97 < 40 ? 0.25f : static_cast<float>((x / 3 + y * 5 + k * 11) % 50) / 49.0f;
    // Alpha is the last sample and gets a floor of 0.2, which is 51 in 8 bits. A format without
    // alpha has no floor, so its samples can be 0.
    values[i] = format.alpha && k + 1 == channels ? std::max(v, 0.2f) : v;
  }
  s.write_region(area, values);
  return s;
}

// What the channels of `rect` are as whole planes, the way the writer made them before it worked
// band by band.
std::vector<psd::ChannelData> whole_planes(const raster::Surface& s, const geom::Rect& rect, bool cmyk,
                                           bool psb) {
  const PixelFormat& f = s.format();
  const std::size_t channels = f.channels();
  std::vector<std::uint8_t> bytes = s.to_interleaved(rect);
  // The rescale works on interleaved pixels and needs the channel count to find a and b, so it has
  // to happen before the planes are split.
  if (f.mode == ColorMode::Lab && f.sample == SampleType::U16)
    pixels::lab16_ab_rescale(bytes, channels, pixels::LabDirection::ToPsd);
  bool invert[8] = {};
  // Stops before the last channel, so alpha is never inverted. With CMYK and alpha, entries 0 to 3
  // are set and entry 4 stays false. The array limits this helper to formats of at most eight
  // channels.
  for (std::size_t k = 0; k + 1 < channels; ++k) invert[k] = cmyk;
  const auto planes =
      pixels::deinterleave(bytes, channels, f.sample, std::span<const bool>(invert, channels));
  std::vector<psd::ChannelData> out;
  // Planes come out in surface order with alpha last, and each is encoded under id 0. Comparing
  // them with the real channels therefore also relies on the id not changing the bytes for these
  // formats.
  for (const auto& plane : planes)
    out.push_back(encode_channel(f.sample, psb, 0, plane, rect.width(), rect.height()));
  return out;
}

// Compares the writer's output with a simple reference built from whole planes. The encoded bytes
// must match, not just the decoded pixels, so a band boundary may not split or restart anything in
// the compressed stream.
TEST(PsdLayerRecords, ChannelsWrittenBandByBandAreTheBytesOfWholePlanes) {
  struct Case {
    PixelFormat format;
    bool cmyk;
    bool psb;
  };
  const Case cases[] = {
      {{ColorMode::Rgb, SampleType::U8, true}, false, false},
      {{ColorMode::Rgb, SampleType::U16, true}, false, true},
      {{ColorMode::Cmyk, SampleType::U8, true}, true, false},
      {{ColorMode::Lab, SampleType::U16, true}, false, false},
  };
  // Off the tile grid and across four tile rows.
  const geom::Rect area{-37, -300, 613, 700};
  for (const Case& c : cases) {
    const raster::Surface s = patterned(c.format, area);
    // The alpha channel is not counted: 3 for RGB and Lab, 4 for CMYK.
    const unsigned colours = static_cast<unsigned>(c.format.channels() - 1);
    const PixelChannels pc = pixel_channels(s, colours, c.cmyk, c.psb);
    EXPECT_EQ(pc.rect, (psd::Rect{-300, -37, 700, 613}));
    const auto expected = whole_planes(s, area, c.cmyk, c.psb);
    // Guards the indexing below; a missing channel ends the test here.
    ASSERT_EQ(pc.channels.size(), expected.size());
    // The record has transparency first and the reference has it last, hence front against back
    // and the shift by one for the colours. Wrapping the comparison in EXPECT_TRUE keeps a failure
    // from printing the bytes of 650 by 1000 planes.
    EXPECT_TRUE(pc.channels[0].second == expected.back()) << c.format.debug_string() << " transparency";
    for (unsigned k = 0; k < colours; ++k)
      EXPECT_TRUE(pc.channels[k + 1].second == expected[k]) << c.format.debug_string() << " channel " << k;
  }

  const PixelFormat grey{ColorMode::Grayscale, SampleType::U8, false};
  doc::Layer layer = doc::Layer::raster("L", PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  mask.surface = patterned(grey, area);
  layer.mask = mask;
  const MaskRecord m = mask_record(layer, grey, false);
  ASSERT_TRUE(m.channel);
  // The mask's bounds are asked of its surface rather than taken from `area`, because its grey
  // samples have no alpha floor to make every edge pixel count as content. A grey format without
  // alpha gives a single plane.
  EXPECT_TRUE(*m.channel == whole_planes(mask.surface, mask.surface.content_bounds(), false, false).front());
}

doc::Layer layer_with_mask(float density, bool enabled, bool linked) {
  doc::Layer layer = doc::Layer::raster("L", PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  // Two pixels of black on an otherwise revealing mask. They are the only content that differs
  // from the default, so the record's rectangle shrinks to them.
  mask.surface.fill_rect(geom::Rect{1, 1, 3, 2}, std::vector<float>{0.0f});
  mask.density = density;
  mask.enabled = enabled;
  mask.linked = linked;
  layer.mask = mask;
  return layer;
}

TEST(PsdLayerRecords, MaskRecordsCarryParametersOnlyWhenSet) {
  const PixelFormat grey{ColorMode::Grayscale, SampleType::U8, false};
  const MaskRecord plain = mask_record(layer_with_mask(1, true, true), grey, false);
  // With full density, enabled and linked, nothing departs from the defaults, so the flags are 0
  // and no parameters follow. The two extra zero bytes pad the 18 bytes of rectangle, colour and
  // flags to 20.
  const auto& m = std::get<psd::LayerMask>(plain.data);
  EXPECT_EQ(m.flags, 0);
  EXPECT_EQ(m.default_color, 255);
  EXPECT_EQ(m.rect, (psd::Rect{1, 1, 2, 3}));
  EXPECT_EQ(m.extra, psd::Bytes(2, 0));
  EXPECT_FALSE(m.params);
  ASSERT_TRUE(plain.channel);
  EXPECT_EQ(*plain.channel->decode(2, 1, 8, false), psd::Bytes(2, 0));

  const MaskRecord half = mask_record(layer_with_mask(0.5f, false, false), grey, false);
  const auto& h = std::get<psd::LayerMask>(half.data);
  // 0x13 is 0x01 for unlinked, 0x02 for disabled and 0x10 for parameters present. The density then
  // follows as 0.5 of 255, rounded from 127.5 to 128, and takes the place of the padding.
  EXPECT_EQ(h.flags, 0x13);
  ASSERT_TRUE(h.params);
  EXPECT_EQ(h.params->param_flags, 1);
  EXPECT_EQ(h.params->user_density, 128);
  EXPECT_TRUE(h.extra.empty());

  doc::Layer vector_only = doc::Layer::raster("V", PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  vector_only.vector_mask = doc::vector::VectorMask{};
  // A vector mask with default settings needs no mask record. Once it has a feather, a record
  // appears just to carry that parameter, with bit 3 marking it and no pixel channel.
  EXPECT_TRUE(std::holds_alternative<psd::MaskEmpty>(mask_record(vector_only, grey, false).data));
  vector_only.vector_mask->feather = 2.5f;
  const MaskRecord v = mask_record(vector_only, grey, false);
  const auto& vm = std::get<psd::LayerMask>(v.data);
  EXPECT_EQ(vm.flags, 0x10);
  EXPECT_EQ(vm.default_color, 255);
  EXPECT_EQ(vm.params->param_flags, 8);
  EXPECT_EQ(vm.params->vector_feather, 2.5);
  EXPECT_FALSE(v.channel);
}

TEST(PsdLayerRecords, FlagsLocksAndOpacityBytes) {
  doc::Layer adj("Levels", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Levels{})));
  adj.visible = false;
  adj.locks.transparency = true;
  // 0x1B adds up 0x01 for locked transparency, 0x02 for hidden, 0x10 for pixels that do not define
  // the appearance, and 0x08, which tells a reader that the 0x10 bit is meaningful. That is why
  // 0x08 is also set on a plain raster layer.
  EXPECT_EQ(record_flags(adj), 0x1B);
  EXPECT_EQ(record_flags(doc::Layer::raster("R", PixelFormat{})), 0x08);
  // Shape and fill layers are marked as Photoshop marks its own: their pixels render their settings.
  EXPECT_EQ(record_flags(doc::Layer("Shape", doc::LayerContent(doc::vector::ShapeLayer{}))), 0x18);
  EXPECT_EQ(record_flags(doc::Layer("Fill", doc::LayerContent(doc::Fill(color::Color{})))), 0x18);
  EXPECT_EQ(record_flags(doc::Layer("Smart", doc::LayerContent(doc::SmartObject{}))), 0x08);
  // The two locks that are set become bits 2 and 31, so a lock's position in the struct is not
  // always its bit number.
  EXPECT_EQ(protection_flags(doc::Locks{false, false, true, false, true}), 0x80000004u);
  EXPECT_EQ(protection_flags(doc::Locks{}), 0u);
  EXPECT_EQ(unit_byte(0.5f), 128);
  // Out-of-range values are clamped, not wrapped, before they become a byte.
  EXPECT_EQ(unit_byte(2.0f), 255);
  EXPECT_EQ(unit_byte(-1.0f), 0);
}

TEST(PsdLayerRecords, BlendIfSlidersBecomeRangesWithFullOnesForTheRest) {
  EXPECT_EQ(blending_ranges(doc::BlendIf{}, 3), psd::BlendingRanges::full(3));
  doc::BlendIf b;
  // Slot 1 is the first colour channel; slot 0 is the composite range. Only this slot's own-layer
  // half is narrowed, and the underlying half stays full.
  b.set(1, doc::BlendRangePair{doc::BlendRange{{10, 20}, {200, 230}}, doc::BlendRange::full()});
  const psd::Bytes r = blending_ranges(b, 3);
  // One composite slot and three channels, at eight bytes each. Slot 1 therefore starts at byte 8,
  // with the layer's four slider values before the four of the layers below.
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(psd::Bytes(r.begin() + 8, r.begin() + 16), (psd::Bytes{10, 20, 200, 230, 0, 0, 255, 255}));
  EXPECT_EQ(psd::Bytes(r.begin(), r.begin() + 8), (psd::Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
}

TEST(PsdLayerRecords, SmartObjectSourceSizeUndoesItsPlacement) {
  doc::SmartObject so;
  // Without cached pixels there is nothing to measure, so the size falls back to 1 by 1 rather
  // than 0.
  EXPECT_EQ(size_from_layer(so), (std::pair{1.0, 1.0}));
  so.transform = geom::Affine::scale(0.5, 0.5);
  so.cache = raster::Surface(PixelFormat{ColorMode::Rgb, SampleType::U8, true});
  so.cache->fill_rect(geom::Rect{0, 0, 100, 50}, std::vector<float>{1, 1, 1, 1});
  // The 100 by 50 cached pixels are the placed result. Dividing by the scale of 0.5 gives back the
  // 200 by 100 source.
  EXPECT_EQ(size_from_layer(so), (std::pair{200.0, 100.0}));
  // A zero scale cannot be inverted, so the fallback applies even though the cache is still there.
  so.transform = geom::Affine::scale(0, 1);
  EXPECT_EQ(size_from_layer(so), (std::pair{1.0, 1.0}));
}

TEST(PsdLayerRecords, OddBlocksAreEvenedUnlessTheirPaddingWasKept) {
  std::vector<psd::TaggedBlock> blocks{block(code("abcd"), psd::Bytes(5, 1)),
                                       block(code("efgh"), psd::Bytes(4, 1))};
  blocks.push_back(block(code("ijkl"), psd::Bytes(3, 1)));
  // Setting the padding, even to no bytes, records that it is known. even_lengths must then leave
  // the odd length of 3 alone, while the first block, with no padding recorded, grows from 5 to 6.
  blocks.back().padding = psd::Bytes{};
  even_lengths(blocks);
  EXPECT_EQ(blocks[0].data.size(), 6u);
  EXPECT_EQ(blocks[1].data.size(), 4u);
  EXPECT_EQ(blocks[2].data.size(), 3u);
}

doc::Layer with_blocks(doc::LayerContent content, std::vector<const char*> keys) {
  doc::Layer layer("L", std::move(content));
  for (const char* k : keys) {
    psd::Code key;
    // Copies exactly four characters without looking at the length, so each key passed in must
    // have at least four. The key's own bytes also serve as the payload.
    std::copy(k, k + 4, key.begin());
    layer.psd_blocks.push_back(doc::PsdBlock{key, doc::share_bytes(psd::Bytes(k, k + 4))});
  }
  return layer;
}

// Lists the keys in order with a blank after each one, so expected strings end in a blank and also
// check the order of the blocks.
std::string keys_of(const Kept& kept) {
  std::string out;
  for (const auto& b : kept) out += std::string(b.key.begin(), b.key.end()) + " ";
  return out;
}

TEST(PsdContentBlocks, RasterLayersDropContentBlocksAndKeepUnknownOnes) {
  doc::Layer layer = with_blocks(raster::Surface(PixelFormat{}),
                                 {"luni", "TySh", "zzzz", "levl", "SoCo", "vstk", "lyid", "SoLd", "yyyy"});
  // carried_blocks builds the list from the layer and raster_content then edits it in place, so
  // the list has to be rebuilt before the second round. Between them they remove the name, id and
  // content keys but keep unknown ones in their order.
  Kept kept = carried_blocks(layer);
  raster_content(layer, kept);
  EXPECT_EQ(keys_of(kept), "zzzz vstk yyyy ");
  // The same "vstk" block survives without a vector mask and is dropped with one.
  layer.vector_mask = doc::vector::VectorMask{};
  kept = carried_blocks(layer);
  raster_content(layer, kept);
  EXPECT_EQ(keys_of(kept), "zzzz yyyy ");
}

TEST(PsdContentBlocks, SetOrReplaceAndAdvancedFlags) {
  Kept kept{{code("SoLE"), {1}}, {code("PlLd"), {2}}};
  // The keys are alternatives for one block. "SoLE" is found although "SoLd" is listed first, and
  // its data is replaced under its own key and in its own place, with no second block added.
  set_or_replace(kept, {code("SoLd"), code("SoLE")}, psd::Bytes{9});
  EXPECT_EQ(keys_of(kept), "SoLE PlLd ");
  EXPECT_EQ(kept[0].data, psd::Bytes{9});
  // No data and no existing block leaves the list unchanged. The next call, with data, appends at
  // the end.
  set_or_replace(kept, {code("TySh")}, std::nullopt);
  set_or_replace(kept, {code("TySh")}, psd::Bytes{7});
  EXPECT_EQ(keys_of(kept), "SoLE PlLd TySh ");

  Kept adv{{code("clbl"), {1}}};
  doc::AdvancedBlending a;
  a.blend_clipped = false;
  a.knockout = doc::Knockout::Deep;
  put_advanced(a, adv);
  EXPECT_EQ(keys_of(adv), "clbl knko ");
  // The old one-byte "clbl" payload is replaced by four zero bytes because clipped layers are not
  // blended as a group here. Deep knockout is written as 2 in a new block.
  EXPECT_EQ(adv[0].data, (psd::Bytes{0, 0, 0, 0}));
  EXPECT_EQ(adv[1].data, (psd::Bytes{2, 0, 0, 0}));
  EXPECT_FALSE(brst_data(0));
  // The mask has one bit per channel, and each set bit becomes a big-endian 32-bit index: bits 0
  // and 2 give the numbers 0 and 2. An empty mask gives no block at all.
  EXPECT_EQ(*brst_data(0b101), (psd::Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
}

TEST(PsdContentBlocks, AdjustmentsKeepAMatchingBlockAndRewriteTheRest) {
  doc::adjust::Unsupported foreign{"levl", {0, 2, 1}};
  doc::Layer kept_layer = with_blocks(doc::LayerContent(doc::adjust::Adjustment(foreign)), {});
  // Same key and bytes as the adjustment holds, so the carried block already says everything and
  // nothing has to be written beside it.
  kept_layer.psd_blocks.push_back(doc::PsdBlock{code("levl"), doc::share_bytes({0, 2, 1})});
  Kept kept = carried_blocks(kept_layer);
  Kept written;
  std::vector<std::string> warnings;
  adjustment_content(kept_layer, kept, written, warnings, 0);
  EXPECT_EQ(keys_of(kept), "levl ");
  EXPECT_TRUE(written.empty());

  doc::Layer levels =
      with_blocks(doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Levels{})), {"levl", "CgEd"});
  levels.name = base::SharedText("Lv");
  kept = carried_blocks(levels);
  adjustment_content(levels, kept, written, warnings, 0);
  // An adjustment the program models is written afresh, so both old blocks go. Keeping the carried
  // "levl" would leave two blocks with the same key.
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(keys_of(written), "levl ");
  EXPECT_TRUE(warnings.empty());

  // A foreign block whose key is not four bytes has nowhere to go.
  doc::Layer lost = with_blocks(
      doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Unsupported{"l\xEF\xBF\xBDvl", {1}})), {});
  lost.name = base::SharedText("X");
  // `written` still holds the "levl" from the previous step and would hide the result. `warnings`
  // was just checked to be empty, so the single entry expected below comes from this call.
  kept.clear();
  written.clear();
  adjustment_content(lost, kept, written, warnings, 0);
  EXPECT_TRUE(written.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "layer \"X\": Adjustment adjustment is not yet written to PSD");
}

}  // namespace
}  // namespace ostrel::io::psd_export

namespace ostrel::io::psd_export {
namespace {

// Returns the first block with this key, or null when there is none. The array reference accepts
// only literals of four characters plus the terminator. The pointer refers into `rec`, so it is
// valid only while that record and its block list stay as they are.
const psd::TaggedBlock* find_block(const psd::LayerRecord& rec, const char (&key)[5]) {
  for (const auto& b : rec.blocks)
    if (b.key == psd::code(key)) return &b;
  return nullptr;
}

TEST(PsdLayerRecords, ImportedStyleBlocksStayWhileTheLayerStillHasNoOtherEffects) {
  Ex ex;
  ex.canvas = geom::Rect::from_size(4, 4);
  doc::Layer layer =
      doc::Layer::raster("Styled", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  layer.effects.psd_raw = doc::share_bytes({0, 0, 0, 0, 0, 16, 1});
  layer.psd_blocks.push_back(doc::PsdBlock{psd::code("lmfx"), doc::share_bytes({9, 9, 9, 9})});
  const psd::LayerRecord kept = ex.record(layer, ex.content_blocks(layer), layer.content.raster());
  ASSERT_TRUE(find_block(kept, "lfx2"));
  // The seven raw bytes come back unchanged, followed by one zero to make the length even.
  EXPECT_EQ(find_block(kept, "lfx2")->data, (psd::Bytes{0, 0, 0, 0, 0, 16, 1, 0}));  // evened
  EXPECT_TRUE(find_block(kept, "lmfx"));
  EXPECT_TRUE(ex.warnings.empty());

  // The unreadable block no longer describes a layer the user gave an effect: the effect is
  // written, not the old bytes over it.
  layer.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::ColorOverlay>({}));
  // psd_raw and the "lmfx" block are still on the layer at this point. A non-empty effect list has
  // to win over both, and parsing the new block back shows that it holds the effect rather than
  // the old bytes.
  const psd::LayerRecord changed = ex.record(layer, ex.content_blocks(layer), layer.content.raster());
  ASSERT_TRUE(find_block(changed, "lfx2"));
  EXPECT_FALSE(find_block(changed, "lmfx"));
  const auto back = effects_map::parse_lfx2(find_block(changed, "lfx2")->data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, layer.effects.items);
  EXPECT_TRUE(ex.warnings.empty());

  // Switching the style off is a change too.
  layer.effects.items.clear();
  layer.effects.enabled = false;
  // The effect list is empty again, as it was on import, so only the enabled switch can make this
  // count as a change.
  EXPECT_EQ(effects_unchanged(layer), EffectsState::Changed);
}

TEST(PsdLayerRecords, GroupsWriteDividerChildrenAndFolderAndIdsNeverRepeat) {
  Ex ex;
  ex.canvas = geom::Rect::from_size(4, 4);
  // 1 and 3 are taken and 3 is the highest, so new ids start at 4. The gap at 2 is not filled.
  ex.used_ids = {1, 3};
  ex.max_id = 3;
  doc::Layer child =
      doc::Layer::raster("Child", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  // Keyed by layer id, which has to survive the copies into the group and the layer list for the
  // child to get its old number back.
  ex.psd_ids[child.id] = 3;
  doc::GroupContent g;
  g.children.push_back(child);
  doc::Layer group("G", doc::LayerContent(std::move(g)));
  group.blend = color::blend::BlendMode::PassThrough;
  std::vector<doc::Layer> layers{group};
  EmitProgress progress{0, 4, {}};
  std::vector<float> reports;
  progress.hooks.progress = [&](float p) { reports.push_back(p); };
  EXPECT_FALSE(ex.emit(layers, progress));
  // Records run from bottom to top: the hidden divider that closes the group, then the children,
  // then the folder record with the group's name and blend mode.
  ASSERT_EQ(ex.records.size(), 3u);
  EXPECT_EQ(ex.records[0].display_name(), "</Layer group>");
  EXPECT_EQ(ex.records[0].section_type(), 3u);
  EXPECT_EQ(ex.records[1].display_name(), "Child");
  EXPECT_EQ(ex.records[2].section_type(), 2u);  // collapsed
  EXPECT_EQ(ex.records[2].blend, psd::BlendKey(psd::BlendKind::PassThrough));
  // Twelve bytes are the section type, a signature and the blend key, four each. The key is needed
  // here to carry pass-through.
  EXPECT_EQ(find_block(ex.records[2], "lsct")->data.size(), 12u);
  const auto id = [&](std::size_t i) {
    return psd::Reader(find_block(ex.records[i], "lyid")->data).u32().value();
  };
  // The divider is written first and takes 4, the child keeps its 3, and the folder takes the next
  // free number, 5.
  EXPECT_EQ(id(0), 4u);
  EXPECT_EQ(id(1), 3u);
  EXPECT_EQ(id(2), 5u);
  // Out of a total of 4, the child and the group each count as one step. The divider is not a
  // layer and adds none.
  EXPECT_EQ(reports, (std::vector<float>{0.25f, 0.5f}));

  // A cancel after the first layer stops the list there.
  Ex stopped;
  EmitProgress cancel{0, 4, {}};
  cancel.hooks.cancelled = [] { return true; };
  std::vector<doc::Layer> two{child, child};
  // True means cancelled. The check comes after a layer is recorded, so one of the two is already
  // in the list when it stops.
  EXPECT_TRUE(stopped.emit(two, cancel));
  EXPECT_EQ(stopped.records.size(), 1u);
}

}  // namespace
}  // namespace ostrel::io::psd_export
