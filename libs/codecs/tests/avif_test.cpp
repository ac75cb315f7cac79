// AVIF through the hub: what the reader makes of depths, alpha, profiles and colour descriptions,
// orientation boxes and metadata, what it refuses and how, and what the writer keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "test_files.hpp"
#include "ostrel/base/testing/build_paths.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;
using S = SampleType;

// A missing file is a non-fatal failure here and gives back empty bytes, so the caller runs on and
// its own check of the decode reports as well.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(OSTREL_CODECS_FIXTURES) + "/avif/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a profile into text that a table can hold. A file without a profile ("none") and one whose
// profile does not parse ("unreadable") stay apart, so the one can't pass for the other.
std::string description(const std::optional<Bytes>& icc) {
  if (!icc) return "none";
  auto profile = cms::Profile::parse(*icc);
  return profile ? profile->description : "unreadable";
}

std::string builtin_description(cms::Builtin b) { return b.profile()->description; }

// A smooth picture with a little grain in every channel, alpha falling across the rows.
Image picture(std::uint32_t w, std::uint32_t h, L layout, S sample) {
  // Samples are worked out as floats from 0 to 1 and turned into the wanted type at the end, so
  // one formula serves every layout and depth the tests ask for.
  const std::uint32_t ch = channels(layout);
  std::vector<float> v(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c) {
        // Only a layout with alpha gives up its last channel. In CMYK the fourth channel is a
        // colour like the others and gets the wave.
        const bool alpha = has_alpha(layout) && c == ch - 1;
        // The grain is 0 to 8 steps of 1/400, at most 0.02. On a wave between 0.1 and 0.9 the
        // colours stay within 0.1 to 0.92, so nothing is clipped. Alpha runs from 1 in the top row
        // to just above 0.5 in the last one.
        const float grain = static_cast<float>((x * 7 + y * 13 + c * 5) % 9) / 400.0f;
        v[(std::size_t{y} * w + x) * ch + c] =
            alpha ? 1.0f - static_cast<float>(y) / static_cast<float>(2 * h)
                  : 0.5f + 0.4f * std::sin(static_cast<float>(x * (c + 1) + 2 * y) / 23.0f) + grain;
      }
  auto image = Image::from_normalized(w, h, layout, sample, v);
  EXPECT_TRUE(image);
  return std::move(*image);
}

// The index counts samples, not pixels, and holds for U16 images alone. The pixels are stored as
// bytes, so the value is copied out rather than read through a cast pointer.
std::uint16_t u16_at(const Image& image, std::size_t i) {
  std::uint16_t v;
  std::memcpy(&v, image.pixels.data() + 2 * i, 2);
  return v;
}

TEST(Avif, ReadsDepthsAlphaAndColour) {
  struct Case {
    std::string name;
    L layout;
    S sample;
    std::uint32_t width, height;
    std::string profile;  // its description, or "none"
    std::vector<std::string> warnings;
  };
  const std::string bt709 =
      "BT.709 transfer, H.273 colour primaries 1 (from the file's colour description)";
  // Each row names a fixture and all that decoding must give for it. An empty last field means
  // that no warning may come at all, since the lists are compared whole and in order.
  const Case cases[] = {
      {"nclx_srgb.avif", L::Rgb, S::U8, 48, 32, "none", {}},
      {"nclx_p3.avif", L::Rgb, S::U8, 48, 32, builtin_description(cms::Builtin::DisplayP3), {}},
      {"nclx_bt709.avif", L::Rgb, S::U8, 48, 32, bt709, {}},
      {"nclx_linear.avif", L::Rgb, S::U8, 48, 32, builtin_description(cms::Builtin::LinearSrgb), {}},
      {"nclx_pq.avif", L::Rgb, S::U16, 48, 32, "none",
       {"AVIF colour description: primaries 9, transfer characteristic 16 (PQ); no ICC profile holds it, so the "
        "code values were imported as stored, without a colour transform"}},
      {"icc.avif", L::Rgb, S::U8, 48, 32, description(testdata::read("icc/AdobeCompat-v2.icc")), {}},
      {"twelve_bit_alpha.avif", L::Rgba, S::U16, 48, 32, "none", {}},
  };
  // The format is detected from the bytes first, as decode is given no format. A fixture that does
  // not decode ends the test, because the checks after it read the image.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = fixture(c.name);
    EXPECT_EQ(format::detect(bytes), Format::Avif);
    auto image = decode(bytes);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->layout, c.layout);
    EXPECT_EQ(image->sample, c.sample);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(description(image->icc_profile), c.profile);
    std::vector<std::string> warnings;
    for (const DecodeWarning& w : image->warnings) warnings.push_back(w.message());
    EXPECT_EQ(warnings, c.warnings);
  }
  // The profile of a file is handed on as stored.
  EXPECT_EQ(decode(fixture("icc.avif"))->icc_profile, testdata::read("icc/AdobeCompat-v2.icc"));
  // A 10-bit file with alpha from elsewhere; its extremes reach the ends of the 16-bit range.
  auto ten = decode(testdata::read("avif/test-10bit.avif"));
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->layout, L::Rgba);
  EXPECT_EQ(ten->sample, S::U16);
  // 12-bit samples come out widened: the corner mark is full red.
  auto twelve = decode(fixture("twelve_bit_alpha.avif"));
  ASSERT_TRUE(twelve);
  // Sample 0 is the red of the first pixel. Left at its own depth it could be at most 4095, so a
  // value above 60000 shows the widening and still leaves room for a small coding error.
  EXPECT_GT(u16_at(*twelve, 0), 60000);
}

// The picture make_avif_fixtures.c stores, 8-bit RGBA.
Image stored_fixture_picture() {
  // Red rises with x, green with y and blue with both, while alpha falls from 255 at the left to
  // 128 at the right (255 - 47 * 255 / 94). The results are compared byte for byte, so the
  // rounding down of these integer divisions matters.
  constexpr int W = 48, H = 32, top = 255;
  Bytes px;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        int v = c == 0 ? x * top / (W - 1)
                : c == 1 ? y * top / (H - 1)
                : c == 2 ? (x + y) * top / (W + H - 2)
                         : top - x * top / (2 * (W - 1));
        // The mark, 8 pixels wide and 4 high, is pure red in the top left corner. Alpha keeps its
        // slope beneath it, because only the first three channels are replaced.
        if (x < 8 && y < 4 && c < 3) v = c == 0 ? top : 0;
        px.push_back(static_cast<std::uint8_t>(v));
      }
  return *Image::from_raw(W, H, L::Rgba, S::U8, std::move(px));
}

// irot and imir mean what the EXIF orientation of the same number means, for the alpha plane as
// for the colour, and the budget applies to the size that is delivered.
TEST(Avif, TurnsAndMirrorsAsItsBoxesSay) {
  // The reader's own turning is held against Image::oriented applied to the pixels as stored. Both
  // come from the same file, so a coding error in the fixture can't upset the comparison.
  for (const auto& [name, code] : {std::pair{"rotate_6.avif", 6}, std::pair{"mirror_2.avif", 2}}) {
    SCOPED_TRACE(name);
    const Bytes bytes = fixture(name);
    DecodeOptions keep;
    keep.keep_orientation = true;
    auto stored = decode_with(bytes, keep);
    auto upright = decode(bytes);
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_TRUE(upright) << upright.error().message();
    // The upright rotate_6 is 32 pixels wide, so 48 shows that the turn was held back. A mirrored
    // picture is 48 wide either way, and there the pixels decide. This is checked before the next
    // step moves the image away.
    EXPECT_EQ(stored->width, 48u);
    auto turned = std::move(*stored).oriented(static_cast<std::uint16_t>(code));
    ASSERT_TRUE(turned);
    EXPECT_EQ(upright->width, turned->width);
    EXPECT_EQ(upright->height, turned->height);
    EXPECT_TRUE(upright->pixels == turned->pixels);
  }
  // Here the expected picture is computed rather than decoded, so an error common to both ways of
  // decoding would show. Orientation 5 swaps the axes: 48 x 32 becomes 32 x 48.
  auto transposed = decode(fixture("transpose_5.avif"));
  ASSERT_TRUE(transposed) << transposed.error().message();
  auto expected = stored_fixture_picture().oriented(5);
  ASSERT_TRUE(expected);
  EXPECT_EQ(transposed->width, 32u);
  EXPECT_TRUE(transposed->pixels == expected->pixels);

  // The file stores 48 x 32 and is delivered as 32 x 48. A limit of 40 columns therefore lets the
  // upright picture through and refuses the same file once its stored orientation is asked for.
  DecodeOptions narrow;
  narrow.limits.max_width = 40;
  EXPECT_TRUE(decode_with(fixture("rotate_6.avif"), narrow));
  narrow.keep_orientation = true;
  EXPECT_EQ(decode_with(fixture("rotate_6.avif"), narrow).error().message(),
            "limit exceeded: dimensions 48x32 exceed max 40x262144");
}

TEST(Avif, OrientationTagsAreResetForUprightPixels) {
  const Bytes bytes = fixture("exif_xmp.avif");
  auto image = decode(bytes);
  ASSERT_TRUE(image);
  // The tag in the file says 6, yet the width stays 48: the tag does not turn the pixels. It has
  // to read 1 afterwards in both EXIF and XMP, or a program that obeys it would turn the picture.
  EXPECT_EQ(image->width, 48u);
  ASSERT_TRUE(image->metadata.exif && image->metadata.xmp);
  EXPECT_EQ(orientation::exif_orientation(*image->metadata.exif), 1);
  EXPECT_NE(image->metadata.xmp->find("tiff:Orientation=\"1\""), std::string::npos) << *image->metadata.xmp;
  DecodeOptions keep;
  keep.keep_orientation = true;
  auto stored = decode_with(bytes, keep);
  ASSERT_TRUE(stored && stored->metadata.exif);
  EXPECT_EQ(orientation::exif_orientation(*stored->metadata.exif), 6);
}

TEST(Avif, RefusalsNameTheCase) {
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"avif/star.avifs", "Avif: this file holds an image sequence; only AVIF still images can be opened"},
      {"avif/simple_osm_tile_alpha.avif",
       "Avif: this file is a low-overhead AVIF (a 'mini' box in place of the 'meta' box), which the AVIF library of "
       "this build cannot read"},
      {"heif/lightning_mini.heif",
       "Heif: this file is a low-overhead HEIF (a 'mini' box in place of the 'meta' box), which the HEIF library of "
       "this build cannot read"},
  };
  for (const Case& c : cases) {
    const Bytes bytes = testdata::read(c.file);
    // Detection has to succeed, so that the message compared below is the reader's refusal and not
    // that of an unknown format.
    ASSERT_TRUE(format::detect(bytes)) << c.file;
    auto image = decode(bytes);
    ASSERT_FALSE(image) << c.file;
    EXPECT_EQ(image.error().message(), c.message);
  }
  // Cut short anywhere, a file fails as malformed, never as something else.
  const Bytes whole = fixture("transpose_5.avif");
  // The shortest cut still holds the box header and main brand of ftyp, enough to be taken for
  // AVIF. The fixture must be longer than the largest cut, since the end of the copied range is
  // not checked.
  for (std::size_t n : {16u, 40u, 200u, 400u, 700u}) {
    auto cut = decode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_FALSE(cut) << n;
    EXPECT_TRUE(cut.error().message().starts_with("Avif: malformed data: ")) << n << ": " << cut.error().message();
  }
}

// ---- files of many items, written here ----

void put_be(Bytes& b, std::uint64_t v, int bytes) {
  // Most significant byte first, and only the lowest `bytes` bytes of the value: 0x1234 in 2 bytes
  // gives 0x12, 0x34.
  for (int s = 8 * (bytes - 1); s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// The size field counts the header itself. With a version the box is a full box, whose extra four
// bytes hold the version and zero flags: a 2-byte body then makes a box of 8 + 4 + 2 = 14 bytes.
Bytes box(std::string_view type, const Bytes& body, std::optional<std::uint8_t> version = std::nullopt) {
  Bytes out;
  put_be(out, 8 + body.size() + (version ? 4 : 0), 4);
  out.insert(out.end(), type.begin(), type.end());
  if (version) put_be(out, std::uint32_t{*version} << 24, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// The body of the first box of that type among `data`'s boxes (after `skip` bytes of a full box).
Bytes body_of(const Bytes& data, std::string_view type, std::size_t skip = 0) {
  for (std::size_t at = skip; at + 8 <= data.size();) {
    std::size_t size = 0;
    for (int k = 0; k < 4; ++k) size = size << 8 | data[at + k];
    // A size below 8 can't cover the header, and a size of 0 would keep the walk in place for
    // ever. The special sizes 0 (to the end of the file) and 1 (a 64-bit size follows) thus end in
    // the failure below.
    if (size < 8 || size > data.size() - at) break;
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(at);
    if (std::string_view(reinterpret_cast<const char*>(data.data() + at + 4), 4) == type)
      return Bytes(from + 8, from + static_cast<std::ptrdiff_t>(size));
    at += size;
  }
  ADD_FAILURE() << "no " << type << " box";
  return {};
}

// A grid of cols × rows tiles, each an item of its own whose data is the one 48 × 32 picture of
// nclx_srgb.avif: the item count of a big grid at the cost of a small file.
Bytes avif_grid(std::uint32_t cols, std::uint32_t rows) {
  const Bytes source = fixture("nclx_srgb.avif");
  // meta is a full box, so its body begins with four bytes of version and flags, which the search
  // for iprp has to skip. iprp and ipco are plain boxes and need no skip.
  const Bytes ipco = body_of(body_of(body_of(source, "meta", 0), "iprp", 4), "ipco");
  const Bytes picture = body_of(source, "mdat");
  // The grid is item 1 and the tiles are items 2 to n + 1. Item numbers and the tile count are
  // written in 16 bits, so n + 1 may not exceed 65535; rows and columns are stored less one in a
  // byte each, at most 256.
  const std::uint32_t n = cols * rows, grid = 1;
  // Version 0, then flags whose lowest bit says that the output width and height take 32 bits
  // each, as they are written next.
  Bytes grid_data = {0, 1, static_cast<std::uint8_t>(rows - 1), static_cast<std::uint8_t>(cols - 1)};
  put_be(grid_data, 48 * cols, 4);
  put_be(grid_data, 32 * rows, 4);

  Bytes infe_all, refs, ipma;
  // A version 2 entry: the item number and a protection index of 0 in 16 bits each, the type, and
  // an empty name ended by its zero byte.
  const auto infe = [](std::uint32_t id, std::string_view type) {
    Bytes b;
    put_be(b, id, 2);
    put_be(b, 0, 2);
    b.insert(b.end(), type.begin(), type.end());
    b.push_back(0);
    return box("infe", b, 2);
  };
  Bytes e = infe(grid, "grid");
  infe_all.insert(infe_all.end(), e.begin(), e.end());
  put_be(refs, grid, 2);
  put_be(refs, n, 2);
  put_be(ipma, n + 1, 4);
  put_be(ipma, grid, 2);
  // Each byte names a property by its place in ipco, counted from 1, and the top bit marks it as
  // essential: 0x83 is the third property, essential, and 0x04 the fourth, not essential.
  ipma.insert(ipma.end(), {2, 0x83, 0x04});  // the grid's size, its pixel depths
  for (std::uint32_t i = 0; i < n; ++i) {
    e = infe(2 + i, "av01");
    infe_all.insert(infe_all.end(), e.begin(), e.end());
    put_be(refs, 2 + i, 2);
    put_be(ipma, 2 + i, 2);
    ipma.insert(ipma.end(), {3, 0x81, 0x82, 0x04});  // av1C, the tile's size, its pixel depths
  }
  Bytes iinf;
  put_be(iinf, n + 1, 2);
  iinf.insert(iinf.end(), infe_all.begin(), infe_all.end());
  Bytes grid_size(4, 0);  // a full box: version and flags, then width and height
  put_be(grid_size, 48 * cols, 4);
  put_be(grid_size, 32 * rows, 4);
  Bytes properties;
  // This order is what the numbers in ipma refer to: 1 av1C, 2 the tile's size, 3 the grid's size,
  // 4 pixi. Moving one means changing those bytes too. The bodies copied from the source already
  // hold their version and flags, so no version is passed.
  for (const Bytes& p : {box("av1C", body_of(ipco, "av1C")), box("ispe", body_of(ipco, "ispe")),
                         box("ispe", grid_size), box("pixi", body_of(ipco, "pixi"))})
    properties.insert(properties.end(), p.begin(), p.end());
  Bytes iprp = box("ipco", properties);
  const Bytes ipma_box = box("ipma", ipma, 0);
  iprp.insert(iprp.end(), ipma_box.begin(), ipma_box.end());

  const Bytes ftyp = box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0, 'a', 'v', 'i', 'f', 'm', 'i', 'f', '1'});
  const auto meta_at = [&](std::size_t mdat_at) {
    // Offsets and lengths take 4 bytes each, and there is no base offset. These widths are fixed,
    // so the size of the box does not depend on the offsets in it.
    Bytes iloc = {0x44, 0x00};
    put_be(iloc, n + 1, 2);
    // Offsets count from the start of the file, so the 8 bytes of the mdat header are added. The
    // 12 bytes of grid data come first and the picture follows them.
    const std::size_t grid_at = mdat_at + 8, picture_at = grid_at + grid_data.size();
    for (std::uint32_t id = grid; id <= n + 1; ++id) {
      put_be(iloc, id, 2);
      put_be(iloc, 0, 2);
      put_be(iloc, 1, 2);
      // Every tile points at the same bytes, with one extent each. That is why thousands of items
      // add only their table entries to the file.
      put_be(iloc, id == grid ? grid_at : picture_at, 4);
      put_be(iloc, id == grid ? grid_data.size() : picture.size(), 4);
    }
    Bytes hdlr(4, 0);
    hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
    // Twelve reserved bytes and the zero that ends an empty handler name.
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes pitm;
    put_be(pitm, grid, 2);
    Bytes body;
    for (const Bytes& b : {box("hdlr", hdlr, 0), box("pitm", pitm, 0), box("iloc", iloc, 0), box("iinf", iinf, 0),
                           box("iref", box("dimg", refs), 0), box("iprp", iprp)})
      body.insert(body.end(), b.begin(), b.end());
    return box("meta", body, 0);
  };
  // The offsets in meta depend on where mdat starts, and that depends on the size of meta. A first
  // build with offset 0 gives the size, which the second build with the real offsets keeps.
  const Bytes meta = meta_at(ftyp.size() + meta_at(0).size());
  Bytes mdat_body = grid_data;
  mdat_body.insert(mdat_body.end(), picture.begin(), picture.end());
  Bytes out = ftyp;
  for (const Bytes& b : {meta, box("mdat", mdat_body)}) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(Avif, AGridPastTheDecodersItemLimitIsSaidSo) {
  // The generator's small grid opens: 2 × 2 tiles of 48 × 32.
  auto small = decode(avif_grid(2, 2));
  // This has to pass for the next check to mean anything: it shows that the generator's files are
  // well formed, so the big one fails for its item count alone.
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->width, 96u);
  EXPECT_EQ(small->height, 64u);
  // 180 × 180 tiles, 32,401 items with the grid: libheif drops its meta box and says there is none.
  auto big = decode(avif_grid(180, 180));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(),
            "limit exceeded: the AVIF file holds 32401 items, more than the 20000 that the AVIF decoder reads (its "
            "security limit on items)");
  EXPECT_EQ(big.error().kind(), CodecError::Kind::Limit);
}

TEST(Avif, AProfileThatCannotBeOneIsDroppedAndSaid) {
  // A file from the field: its colr box holds a 7-byte "profile".
  std::ifstream in(std::string(OSTREL_CODECS_FIXTURES) + "/hostile/avif_garbage_icc.avif", std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A fixture that can't be opened reads as empty, and the test stops here instead of blaming the
  // decoder.
  ASSERT_FALSE(file.empty());
  auto image = decode(file);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->icc_profile, std::nullopt);
  // The count is asserted before the first warning is read, since a list without one has no
  // element 0.
  ASSERT_EQ(image->warnings.size(), 1u);
  EXPECT_EQ(image->warnings[0].message(), "the colour profile is damaged; ignored");
  // So a PNG written from it carries no iCCP chunk.
  const auto png = encode(*image, Format::Png, EncodeOptions{});
  ASSERT_TRUE(png);
  const std::string_view iccp = "iCCP";
  // Chunk names stand uncompressed in a PNG, so a plain search of its bytes finds one. The end
  // iterator means that the name is nowhere in the file.
  EXPECT_EQ(std::search(png->begin(), png->end(), iccp.begin(), iccp.end()), png->end());
}

// What a file written here gives back, read by this reader.
TEST(Avif, LosslessFilesGiveBackTheirSamples) {
  for (const L layout : {L::Rgb, L::Rgba}) {
    const Image eight = picture(67, 45, layout, S::U8);
    auto file = encode(eight, Format::Avif, EncodeOptions{});
    ASSERT_TRUE(file) << file.error().message();
    auto back = decode(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->layout, layout);
    EXPECT_EQ(back->sample, S::U8);
    EXPECT_TRUE(back->pixels == eight.pixels);

    // 16-bit samples are kept to twelve bits: each comes back as its nearest 12-bit level.
    const Image wide = picture(67, 45, layout, S::U16);
    auto wide_file = encode(wide, Format::Avif, EncodeOptions{});
    ASSERT_TRUE(wide_file) << wide_file.error().message();
    auto wide_back = decode(*wide_file);
    ASSERT_TRUE(wide_back);
    ASSERT_EQ(wide_back->sample, S::U16);
    std::size_t off = 0;
    for (std::size_t i = 0; i < wide.sample_count(); ++i) {
      // The first line rounds to the nearest of 4096 levels, the second widens that level to 16
      // bits, again to the nearest. For example 32768 becomes level 2048 and comes back as 32776,
      // so equality with the original can't be asked for.
      const std::uint32_t level = (std::uint32_t{u16_at(wide, i)} * 4095 + 32767) / 65535;
      const auto expected = static_cast<std::uint16_t>((std::uint64_t{level} * 65535 * 2 + 4095) / (2 * 4095));
      // Mismatches are counted and checked once, so that a broken coder gives one failure rather
      // than one for each sample.
      off += u16_at(*wide_back, i) != expected;
    }
    EXPECT_EQ(off, 0u);
  }
}

TEST(Avif, LossyFilesFollowTheQuality) {
  const Image image = picture(160, 120, L::Rgb, S::U8);
  std::vector<std::size_t> sizes;
  for (std::uint8_t q : {20, 60, 95}) {
    EncodeOptions options;
    options.lossy_at(q);
    auto file = encode(image, Format::Avif, options);
    ASSERT_TRUE(file) << file.error().message();
    auto back = decode(*file);
    ASSERT_TRUE(back);
    double squares = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const double d = double(image.pixels[i]) - double(back->pixels[i]);
      squares += d * d;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(image.pixels.size())));
    // At 28 dB the typical error is about 10 levels of 255, at 34 dB about 5. Quality 20 has to
    // reach the first, 60 and 95 the second.
    EXPECT_GT(psnr, q < 50 ? 28.0 : 34.0) << int(q);
    sizes.push_back(file->size());
  }
  // The sizes were gathered in order of rising quality, so each file must be larger than the one
  // before. A writer that ignored the quality would give equal sizes and fail.
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
}

TEST(Avif, ProfileAndMetadataAreKept) {
  Image image = picture(40, 30, L::Rgba, S::U8);
  image.icc_profile = testdata::read("icc/DisplayP3-v4.icc");
  // A little-endian TIFF block with a single entry, orientation 1. The reader resets the tag for
  // upright pixels, so another value would not come back unchanged and the byte comparison below
  // would fail.
  image.metadata.exif = Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  image.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  for (const bool lossless : {true, false}) {
    EncodeOptions options;
    if (!lossless) options.lossy_at(70);
    auto file = encode(image, Format::Avif, options);
    ASSERT_TRUE(file) << file.error().message();
    auto back = decode(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->icc_profile, image.icc_profile) << lossless;
    EXPECT_EQ(back->metadata.exif, image.metadata.exif) << lossless;
    ASSERT_TRUE(back->metadata.xmp);
    // The packet is only looked for, not compared whole, unlike the profile and the EXIF block,
    // which must come back byte for byte.
    EXPECT_NE(back->metadata.xmp->find("xmpmeta"), std::string::npos);
    if (lossless) {
      EXPECT_TRUE(back->pixels == image.pixels);
    }
  }
  // The same image, profile and metadata included, is written with both switches off, so whatever
  // came back would have got past them.
  EncodeOptions bare;
  bare.embed_icc = false;
  bare.keep_metadata = false;
  auto plain = decode(*encode(image, Format::Avif, bare));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->icc_profile);
  EXPECT_FALSE(plain->metadata.exif);
  EXPECT_FALSE(plain->metadata.xmp);
}

TEST(Avif, WarningsAndPlans) {
  auto texts = [](const Image& image, const EncodeOptions& options) {
    std::vector<std::string> out;
    for (const auto& w : fidelity::fidelity_warnings_with(image, Format::Avif, options)) out.push_back(w.message());
    return out;
  };
  EncodeOptions lossy;
  lossy.lossy_at(50);
  const Image rgba = picture(8, 8, L::Rgba, S::U8);
  EXPECT_EQ(texts(rgba, EncodeOptions{}), std::vector<std::string>{});
  EXPECT_EQ(texts(rgba, lossy), std::vector<std::string>{"lossy compression"});
  EXPECT_EQ(texts(picture(8, 8, L::Rgb, S::F32), EncodeOptions{}),
            std::vector<std::string>{"32-bit float will be reduced to 16-bit"});
  EXPECT_EQ(texts(picture(8, 8, L::Cmyk, S::U8), EncodeOptions{}),
            std::vector<std::string>{"CMYK will be converted to Rgb (not colour-managed)"});
  // The plan has no grey layout for AVIF: grey with alpha widens to RGBA and so keeps its alpha.
  // Half floats go to 16-bit integers in the next check.
  EXPECT_EQ(fidelity::plan(S::U16, L::GrayA, Format::Avif, std::nullopt), (fidelity::Plan{S::U16, L::Rgba}));
  EXPECT_EQ(fidelity::plan(S::F16, L::Rgb, Format::Avif, std::nullopt), (fidelity::Plan{S::U16, L::Rgb}));
  // A grey picture is written as RGB and comes back with its grey levels.
  const Image gray = picture(33, 21, L::Gray, S::U8);
  auto back = decode(*encode(gray, Format::Avif, EncodeOptions{}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layout, L::Rgb);
  EXPECT_TRUE(back->convert(L::Gray, S::U8).pixels == gray.pixels);
  // The HEIF library reads no AVIF wider or taller than 32,768 pixels, though an AV1 frame may be
  // 65,536.
  Image wide;
  // One column past the limit and a single row high, so the case needs under 100 KB of pixels. The
  // same limit must show twice: as a warning before saving, and as the error when encoding is
  // tried anyway.
  wide.width = 32769;
  wide.height = 1;
  wide.layout = L::Rgb;
  wide.pixels.resize(32769 * 3);
  EXPECT_EQ(texts(wide, EncodeOptions{}), std::vector<std::string>{"image exceeds the format maximum of 32768x32768"});
  EXPECT_EQ(encode(wide, Format::Avif, EncodeOptions{}).error().message(),
            "Avif: encode failed: dimensions exceed 32768x32768");
}

}  // namespace
}  // namespace ostrel::codecs
