// The sample plane reader: strip and tile geometry, the sample layouts, predictors and every
// compression, with the refusals and the memory budget.

#include <gtest/gtest.h>

#include <jxl/encode.h>
#include <zlib.h>

#include "raw_fixtures.hpp"
#include "plane.hpp"

namespace ostrel::raw {
namespace {

using fixture::Bytes;

// A built file kept as bytes. Each read parses it afresh, so one file can be read again under
// other limits or with the other `tiff_ep` setting.
struct Plane {
  Bytes file;
  std::expected<SamplePlane, RawError> read(const Limits& limits = {}, bool tiff_ep = false) const {
    // The parse result and the directory are used unchecked, so the file must be well formed as a
    // TIFF. A test of a refusal puts its fault in the tags or the data, where read_plane reports
    // it.
    const auto t = tiff::Tiff::parse(file);
    const auto ifd = t->ifd_at(t->first_ifd());
    return read_plane(*t, *ifd, limits, tiff_ep);
  }
  // Folds success and failure into one string, so that a test can name the expected outcome in a
  // single comparison.
  std::string message(const Limits& limits = {}, bool tiff_ep = false) const {
    const auto p = read(limits, tiff_ep);
    return p ? std::string("ok") : p.error().message();
  }
};

// One directory of `width` × `height`; `fill` adds the data tags.
template <class F>
Plane plane(std::uint32_t width, std::uint32_t height, std::uint32_t bits, std::uint32_t compression, F fill,
            std::uint32_t spp = 1) {
  fixture::Tiff t;
  const int d = t.ifd();
  t.chain(d);
  // Tags 256 to 259 are the TIFF width, height, bits per sample and compression, and 277 below is
  // the samples per pixel. The depth is written once even when there are three samples per pixel.
  t.longs(d, 256, {width}).longs(d, 257, {height}).shorts(d, 258, {bits}).shorts(d, 259, {compression});
  t.shorts(d, 277, {spp});
  // The callback must run before build(), since the blobs and offsets it adds become part of the
  // file. Strips use tags 273 (offsets), 278 (rows per strip) and 279 (byte counts). Tiles use 322
  // and 323 (size), 324 (offsets) and 325 (byte counts).
  fill(t, d);
  return {t.build()};
}

// Stores each word low byte first, so 0x0ABC becomes the bytes BC 0A.
Bytes words(std::initializer_list<std::uint16_t> v) {
  Bytes b;
  for (std::uint16_t x : v) b.insert(b.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)});
  return b;
}

TEST(RawPlane, StripGeometry) {
  // One strip without byte counts runs to the end of the file.
  const Plane one = plane(2, 2, 16, 1, [](fixture::Tiff& t, int d) { t.blob_offsets(d, 273, {t.blob(words({1, 2, 3, 4}))}); });
  EXPECT_EQ(one.read()->samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  const Plane two = plane(2, 2, 16, 1, [](fixture::Tiff& t, int d) {
    // One row per strip makes two strips of this plane of two rows. With more than one strip, the
    // reader insists on byte counts.
    t.longs(d, 278, {1}).blob_offsets(d, 273, {t.blob(words({1, 2})), t.blob(words({3, 4}))});
  });
  EXPECT_EQ(two.message(), "malformed camera raw: missing strip byte counts");
  // RowsPerStrip beyond the height, or 0, is one strip.
  for (std::uint32_t rps : {0u, 9u}) {
    const Plane p = plane(2, 2, 16, 1, [&](fixture::Tiff& t, int d) {
      t.longs(d, 278, {rps}).blob_offsets(d, 273, {t.blob(words({5, 6, 7, 8}))}).longs(d, 279, {8});
    });
    EXPECT_EQ(p.read()->samples, (std::vector<std::uint16_t>{5, 6, 7, 8})) << rps;
  }
}

TEST(RawPlane, TileGeometry) {
  // A 3 × 3 plane in 2 × 2 tiles: only the parts inside the plane are copied.
  const Plane tiles = plane(3, 3, 16, 1, [](fixture::Tiff& t, int d) {
    std::vector<int> blobs;
    // Tile k holds 10k + 1 to 10k + 4, so the tens digit of a sample tells which tile it came
    // from.
    for (std::uint16_t k = 0; k < 4; ++k)
      blobs.push_back(t.blob(words({std::uint16_t(10 * k + 1), std::uint16_t(10 * k + 2), std::uint16_t(10 * k + 3),
                                    std::uint16_t(10 * k + 4)})));
    t.longs(d, 322, {2}).longs(d, 323, {2}).blob_offsets(d, 324, blobs).longs(d, 325, {8, 8, 8, 8});
  });
  // Row 0 takes 1, 2 from tile 0 and 11 from tile 1, and row 1 takes 3, 4 and 13. Row 2 takes 21,
  // 22 from tile 2 and 31 from tile 3. The rest of the edge tiles, such as 12 and 14, is dropped.
  EXPECT_EQ(tiles.read()->samples, (std::vector<std::uint16_t>{1, 2, 11, 3, 4, 13, 21, 22, 31}));
  const Plane zero = plane(3, 3, 16, 1, [](fixture::Tiff& t, int d) {
    t.longs(d, 322, {0}).longs(d, 323, {2}).longs(d, 324, {0}).longs(d, 325, {0});
  });
  EXPECT_EQ(zero.message(), "malformed camera raw: bad tile size");
  // TileWidth alone: strips.
  const Plane half = plane(2, 1, 16, 1, [](fixture::Tiff& t, int d) {
    t.longs(d, 322, {16}).blob_offsets(d, 273, {t.blob(words({9, 8}))}).longs(d, 279, {4});
  });
  EXPECT_EQ(half.read()->samples, (std::vector<std::uint16_t>{9, 8}));
  const Plane short_list = plane(4, 4, 16, 1, [](fixture::Tiff& t, int d) {
    // A 4 × 4 plane in 2 × 2 tiles needs four offsets and gets three. The byte counts are
    // complete, so the error has to name the offsets.
    t.longs(d, 322, {2}).longs(d, 323, {2}).longs(d, 324, {0, 0, 0}).longs(d, 325, {1, 1, 1, 1});
  });
  EXPECT_EQ(short_list.message(), "malformed camera raw: missing tile offsets");
}

TEST(RawPlane, SampleLayouts) {
  // 12-bit samples in whole 16-bit words, packed most significant bit first, or too few bytes.
  EXPECT_EQ(*unpack(words({0x0ABC, 0x0123}), 2, 1, 1, 12, true), (std::vector<std::uint16_t>{0x0ABC, 0x0123}));
  // The three bytes hold 24 bits, exactly two samples: AB and the high half of C1 give 0xABC, and
  // the low half with 23 gives 0x123. The case above has four bytes for the same two samples and
  // is read as whole words.
  EXPECT_EQ(*unpack(Bytes{0xAB, 0xC1, 0x23}, 2, 1, 1, 12, true), (std::vector<std::uint16_t>{0x0ABC, 0x0123}));
  EXPECT_EQ(unpack(Bytes{0xAB, 0xC1}, 2, 1, 1, 12, true).error().message(),
            "malformed camera raw: uncompressed raw data is truncated");
  // The last argument is the byte order: with false the high byte comes first, so 01 02 is 0x0102.
  EXPECT_EQ(*unpack(Bytes{0x01, 0x02}, 1, 1, 1, 16, false), (std::vector<std::uint16_t>{0x0102}));
  // Packed rows start at byte boundaries.
  EXPECT_EQ(*unpack(Bytes{0b10100000, 0b01100000}, 3, 2, 1, 1, true), (std::vector<std::uint16_t>{1, 0, 1, 0, 1, 1}));

  // With three samples per pixel, each sample adds the one three places before it: 10 + 1 = 11, 20
  // + 1 = 21, 30 + 1 = 31.
  std::vector<std::uint16_t> rgb{10, 20, 30, 1, 1, 1};
  undelta(rgb, 3, 6, 1, 16);
  EXPECT_EQ(rgb, (std::vector<std::uint16_t>{10, 20, 30, 11, 21, 31}));
  // Sums wrap at the sample depth and not at the 16 bits of the storage: 250 + 10 = 260, which is
  // 4 in 8 bits.
  std::vector<std::uint16_t> wrap{250, 10};
  undelta(wrap, 1, 2, 1, 8);
  EXPECT_EQ(wrap, (std::vector<std::uint16_t>{250, 4}));
}

Bytes zlib(const Bytes& in) {
  // compressBound gives the largest size the output can need. compress then sets n to the size it
  // used, and the buffer is cut to that.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  compress(out.data(), &n, in.data(), static_cast<uLong>(in.size()));
  out.resize(n);
  return out;
}

TEST(RawPlane, DeflateTiles) {
  auto deflated = [](const Bytes& data, std::optional<std::uint32_t> predictor) {
    return plane(2, 2, 16, 8, [&](fixture::Tiff& t, int d) {
      const Bytes z = zlib(data);
      t.blob_offsets(d, 273, {t.blob(z)}).longs(d, 279, {static_cast<std::uint32_t>(z.size())});
      if (predictor) t.shorts(d, 317, {*predictor});
    });
  };
  EXPECT_EQ(deflated(words({1, 2, 3, 4}), std::nullopt).read()->samples, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  // Predictor 2 stores differences along a row and starts again at each row: 1, 1 + 2 = 3, then 3,
  // 3 + 4 = 7.
  EXPECT_EQ(deflated(words({1, 2, 3, 4}), 2).read()->samples, (std::vector<std::uint16_t>{1, 3, 3, 7}));
  // Five words inflate to 10 bytes, while a 2 × 2 strip of 16-bit samples takes 8.
  EXPECT_EQ(deflated(words({1, 2, 3, 4, 5}), std::nullopt).message(),
            "malformed camera raw: deflate tile is truncated or larger than its tile");
  // Predictor 3 is a known scheme that the reader does not handle, so it is unsupported. Predictor
  // 9 below is unknown, so the file counts as malformed.
  EXPECT_EQ(deflated(words({1, 2, 3, 4}), 3).message(),
            "unsupported camera raw: floating-point predictor (compression 8, predictor 3)");
  EXPECT_EQ(deflated(words({1, 2, 3, 4}), 9).message(), "malformed camera raw: unknown predictor 9");
  const Plane garbage = plane(2, 2, 16, 8, [](fixture::Tiff& t, int d) {
    t.blob_offsets(d, 273, {t.blob({1, 2, 3, 4, 5, 6})}).longs(d, 279, {6});
  });
  EXPECT_EQ(garbage.message(), "malformed camera raw: deflate tile does not decompress");
}

TEST(RawPlane, LosslessJpegTilesAndQuads) {
  // Four components of 2 × 2 pixels in a 4 × 4 single-sample tile.
  std::vector<std::uint16_t> frame(16);
  for (std::size_t i = 0; i < 16; ++i) frame[i] = static_cast<std::uint16_t>(100 + i);
  const Plane p = plane(4, 4, 12, 7, [&](fixture::Tiff& t, int d) {
    const Bytes j = fixture::ljpeg(frame, 2, 2, 4, 12);
    t.longs(d, 322, {4}).longs(d, 323, {4}).blob_offsets(d, 324, {t.blob(j)}).longs(d, 325, {static_cast<std::uint32_t>(j.size())});
  });
  // With tiff_ep set, the four components of each JPEG pixel form a 2 × 2 square. Pixel 0 (100 to
  // 103) puts 100, 101 in row 0 and 102, 103 in row 1, and pixel 1 (104 to 107) lands to its
  // right.
  EXPECT_EQ(p.read(Limits{}, true)->samples, (std::vector<std::uint16_t>{100, 101, 104, 105, 102, 103, 106, 107, 108, 109,
                                                                          112, 113, 110, 111, 114, 115}));
  // Without the flag the components are simply laid out in sequence, so the frame comes back in
  // its own order.
  EXPECT_EQ(p.read()->samples, frame);
  const Plane small = plane(4, 4, 12, 7, [&](fixture::Tiff& t, int d) {
    // A JPEG of 2 × 1 pixels with four components has 8 samples, half of the 16 the strip needs.
    const Bytes j = fixture::ljpeg(std::span(frame).first(8), 2, 1, 4, 12);
    t.blob_offsets(d, 273, {t.blob(j)}).longs(d, 279, {static_cast<std::uint32_t>(j.size())});
  });
  EXPECT_EQ(small.message(), "malformed camera raw: lossless JPEG tile is smaller than its tile");
}

TEST(RawPlane, LossyJpegTiles) {
  const Bytes jpeg = fixture::baseline_jpeg(16, 8, 3);
  auto lossy = [&](std::uint32_t w, std::uint32_t bits, std::uint32_t spp) {
    return plane(w, 8, bits, 34892, [&](fixture::Tiff& t, int d) {
      t.longs(d, 322, {w}).longs(d, 323, {8}).blob_offsets(d, 324, {t.blob(jpeg)}).longs(d, 325, {static_cast<std::uint32_t>(jpeg.size())});
    }, spp);
  };
  const auto ok = lossy(16, 8, 3).read();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->samples.size(), 16u * 8 * 3);
  // Sample 3 * 15 is the first component of the last pixel in row 0. The tolerances are there
  // because JPEG does not keep values exactly.
  EXPECT_NEAR(ok->samples[3 * 15], 255, 8);  // the gradient's right end
  EXPECT_NEAR(ok->samples[3 * 15 + 2], 0, 16);
  EXPECT_EQ(lossy(12, 8, 3).message(), "malformed camera raw: lossy JPEG tile is 16x8, expected 12x8");
  EXPECT_EQ(lossy(16, 12, 3).message(), "unsupported camera raw: lossy DNG with 12-bit samples (lossy JPEG tiles are 8-bit)");
  EXPECT_EQ(lossy(16, 8, 1).message(), "malformed camera raw: lossy JPEG tile has 3 components, expected 1");
  // The JPEG has three components here too, yet the error is about the two samples per pixel, so
  // that count is refused before it is compared with the JPEG.
  EXPECT_EQ(lossy(16, 8, 2).message(),
            "unsupported camera raw: lossy DNG with 2 samples per pixel (1 or 3 are supported)");

  // Four tiles of that picture on a 28 × 12 plane: each lands at its own place, and those on the
  // right and bottom edges keep only what lies inside the plane.
  const Plane tiled = plane(28, 12, 8, 34892, [&](fixture::Tiff& t, int d) {
    const auto size = static_cast<std::uint32_t>(jpeg.size());
    t.longs(d, 322, {16}).longs(d, 323, {8});
    t.blob_offsets(d, 324, {t.blob(jpeg), t.blob(jpeg), t.blob(jpeg), t.blob(jpeg)}).longs(d, 325, {size, size, size, size});
  }, 3);
  const auto four = tiled.read();
  ASSERT_TRUE(four) << four.error().message();
  ASSERT_EQ(four->samples.size(), 28u * 12 * 3);
  // Tiles of 16 × 8 repeat the picture, so a sample's source is its position modulo the tile size.
  // Pixel 20 of row 9 must equal pixel 4 of row 1.
  for (std::size_t y = 0; y < 12; ++y)
    for (std::size_t i = 0; i < 28 * 3; ++i)
      ASSERT_EQ(four->samples[y * 28 * 3 + i], ok->samples[(y % 8) * 16 * 3 + i % (16 * 3)]) << "row " << y << ", sample " << i;
}

// Encodes 16-bit samples losslessly as a JPEG XL image, so that the test can expect the exact
// values back.
Bytes jxl_tile(std::uint32_t w, std::uint32_t h, std::uint32_t channels, const std::vector<std::uint16_t>& samples) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = w;
  info.ysize = h;
  info.bits_per_sample = 16;
  info.num_color_channels = channels;
  // Lossless coding needs the original profile. Otherwise the encoder converts the colours to its
  // own space and the samples would not survive exactly.
  info.uses_original_profile = JXL_TRUE;
  JxlEncoderSetBasicInfo(enc, &info);
  JxlColorEncoding color;
  JxlColorEncodingSetToLinearSRGB(&color, channels == 1 ? JXL_TRUE : JXL_FALSE);
  JxlEncoderSetColorEncoding(enc, &color);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  const JxlPixelFormat format{channels, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
  JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size() * 2);
  // Closing the input tells the encoder that no more frames follow. Without it the output would
  // not be finished.
  JxlEncoderCloseInput(enc);
  Bytes out(4096);
  std::uint8_t* next = out.data();
  std::size_t avail = out.size();
  // Growing the vector can move its storage, so the write position is saved as an offset and the
  // pointer is rebuilt from it after the resize.
  while (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_NEED_MORE_OUTPUT) {
    const std::size_t used = static_cast<std::size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  JxlEncoderDestroy(enc);
  return out;
}

TEST(RawPlane, JpegXlTiles) {
  // 16 bytes a sample of a 32 × 16 tile are more than libjxl's decoder asks of its memory manager.
  std::vector<std::uint16_t> samples(32 * 16);
  // The cast wraps at 65536, so the values jump across the whole 16-bit range: i = 66 gives 65802,
  // stored as 266.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 997);
  const Bytes tile = jxl_tile(32, 16, 1, samples);
  auto jxl = [&](std::uint32_t w, const Bytes& data) {
    return plane(w, 16, 16, 52546, [&](fixture::Tiff& t, int d) {
      t.longs(d, 322, {w}).longs(d, 323, {16}).blob_offsets(d, 324, {t.blob(data)}).longs(d, 325, {static_cast<std::uint32_t>(data.size())});
    });
  };
  const auto ok = jxl(32, tile).read();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->samples, samples);
  EXPECT_EQ(jxl(64, tile).message(), "malformed camera raw: JPEG XL raw tile is 32x16, expected 64x16");
  EXPECT_EQ(jxl(32, Bytes(tile.begin(), tile.begin() + 5)).message(),
            "malformed camera raw: JPEG XL raw data: reader ended before parsing image header");
  // A budget too small for the decoder is its error, never an abort.
  EXPECT_EQ(jxl::decode(tile, 1024, 32, 16).error(), "the decoder needs more memory than the tile allows");
}

TEST(RawPlane, JpegXlLibraryLoadedOnDemand) {
  EXPECT_TRUE(jxl::load());
  // A library that cannot be had is named with the loader's reason, never a crash.
  const auto missing = jxl::load("libjxl-missing.so.0");
  ASSERT_FALSE(missing);
  // Only the start is compared, because the loader's own reason that follows differs between
  // systems.
  EXPECT_TRUE(missing.error().starts_with(
      "JPEG XL tiles need libjxl, which could not be loaded: libjxl-missing.so.0: "))
      << missing.error();
  // One that loads but is not libjxl lacks the decoder's entry points.
  EXPECT_EQ(jxl::load("libz.so.1").error(),
            "JPEG XL tiles need libjxl, which could not be loaded: libz.so.1 has no JxlDecoderCreate");
}

TEST(RawPlane, CompressionsAndBudget) {
  auto with = [](std::uint32_t compression) {
    // The offset and byte count lie inside the file, so the compression scheme is what gets
    // refused.
    return plane(2, 2, 16, compression, [](fixture::Tiff& t, int d) { t.longs(d, 273, {0}).longs(d, 279, {8}); });
  };
  EXPECT_EQ(with(6).message(), "unsupported camera raw: raw compression scheme 6");
  EXPECT_EQ(with(34713).message(), "unsupported camera raw: Nikon compressed NEF");
  EXPECT_EQ(with(32767).message(), "unsupported camera raw: Sony compressed ARW");
  // No strip or tile tags are written, yet the error names the depth, so the depth is checked
  // before the data is looked for.
  EXPECT_EQ(plane(2, 2, 17, 1, [](fixture::Tiff&, int) {}).message(), "unsupported camera raw: 17-bit raw samples");
  const Plane outside = plane(2, 2, 16, 1, [](fixture::Tiff& t, int d) { t.longs(d, 273, {4000}).longs(d, 279, {8}); });
  EXPECT_EQ(outside.message(), "malformed camera raw: raw data lies outside the file");

  // A small file whose 64 tile offsets all point at one lossy JPEG of a large tile: the tiles are
  // decoded a few at a time within what the budget leaves beside the plane, or refused with the
  // budget's error when not even one fits.
  const Bytes jpeg = fixture::baseline_jpeg(512, 512, 1);
  const Plane many = plane(4096, 4096, 8, 34892, [&](fixture::Tiff& t, int d) {
    const int b = t.blob(jpeg);
    // 4096 / 512 = 8 tiles each way, so 64 entries, all naming the same blob.
    t.longs(d, 322, {512}).longs(d, 323, {512}).blob_offsets(d, 324, std::vector<int>(64, b));
    t.longs(d, 325, std::vector<std::uint32_t>(64, static_cast<std::uint32_t>(jpeg.size())));
  });
  EXPECT_LT(many.file.size(), 100000u);
  // The plane takes 33554432 bytes at two per sample. A tile is counted at three bytes per pixel,
  // 786432 in all, although this JPEG has one component.
  const std::uint64_t plane_bytes = 4096 * 4096 * 2, tile_bytes = 512 * 512 * 3;
  Limits two;
  // Room for two tiles beside the plane. All 64 at once would take 50331648 bytes, so success
  // shows that tile memory is given back between tiles.
  two.max_alloc = plane_bytes + 2 * tile_bytes;
  EXPECT_EQ(many.message(two), "ok");
  Limits none;
  // One byte short of the plane and a single tile: 33554432 + 786432 = 34340864, the amount the
  // error reports.
  none.max_alloc = plane_bytes + tile_bytes - 1;
  EXPECT_EQ(many.message(none), "camera raw exceeds limits: 34340864 bytes exceed 34340863");
}

}  // namespace
}  // namespace ostrel::raw
