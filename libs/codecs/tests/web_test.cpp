/*
 * Checks the web writers for GIF, WBMP and JPEG, and the readers that estimate settings from
 * existing JPEG and WebP data. Small inputs are compared with exact bytes worked out from the
 * formats, while larger ones go through the library's own decode() and are compared by pixel.
 * Writers that accept data in pieces must match the one-call functions byte for byte, so each
 * serves as a check on the other. Refused input is compared by its full message, so a change of
 * wording fails these tests too.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/source_settings.hpp"
#include "ostrel/codecs/web.hpp"

namespace ostrel::codecs {
namespace {

using Palette = std::vector<std::array<std::uint8_t, 3>>;

TEST(WebLzw, CodeStreams) {
  // No input still gives a clear and an end code. With three-bit codes that is 4 | (5 << 3) = 44,
  // or 0x2C.
  EXPECT_EQ(web::lzw_encode({}, 2), (std::vector<std::uint8_t>{0x2C}));
  // clear 4, 0, 6 (for 0 0), end 5, three bits each, least significant bit first.
  const std::vector<std::uint8_t> zeros = {0, 0, 0};
  // 4 | (0 << 3) | (6 << 6) | (5 << 9) = 0x0B84, stored low byte first.
  EXPECT_EQ(web::lzw_encode(zeros, 2), (std::vector<std::uint8_t>{0x84, 0x0B}));
  // GIF allows no code size under 2, so a request for 1 is raised and gives the same stream.
  EXPECT_EQ(web::lzw_encode(zeros, 1), web::lzw_encode(zeros, 2));
}

TEST(WebLzw, LongInputsDecodeBackThroughAGif) {
  // Noise fills the 4096-code table several times over; the hub's GIF reader must get it all back.
  const std::uint32_t w = 300, h = 200;
  std::vector<std::uint8_t> indices(w * h);
  std::uint32_t seed = 7;
  for (auto& i : indices) {
    // Unsigned arithmetic wraps, so this sequence is the same on every platform and a failure can
    // be repeated.
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, so the upper ones are used.
    i = static_cast<std::uint8_t>((seed >> 16) % 200);
  }
  Palette palette(200);
  // Red and green each differ for every index, so a single wrong index shows up in either channel.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = {std::uint8_t(i), std::uint8_t(255 - i), 7};
  // Interlaced rows are stored out of order, and the reader must put them back before the same
  // comparison can hold.
  for (bool interlaced : {false, true}) {
    auto gif = web::encode_gif_indexed(w, h, indices, palette, std::nullopt, interlaced);
    ASSERT_TRUE(gif);
    auto img = decode(*gif);
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->width, w);
    for (std::size_t p = 0; p < indices.size(); ++p) {
      ASSERT_EQ(img->pixels[p * 4], palette[indices[p]][0]) << p;
      ASSERT_EQ(img->pixels[p * 4 + 1], palette[indices[p]][1]) << p;
    }
  }
}

// Indices handed over a few at a time, in pieces that end anywhere in a row, in a sub-block or in
// a code, and across the clears of a full table, give the file one call gives, and the reader gets
// them back.
TEST(WebGif, IndicesInPiecesGiveTheFileOneCallGives) {
  const std::uint32_t w = 257, h = 190;
  std::vector<std::uint8_t> indices(w * h);
  std::uint32_t seed = 3;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    seed = seed * 1103515245 + 12345;
    // Runs of one colour in the upper half, noise below: long and short codes both.
    indices[p] = p < indices.size() / 2 ? static_cast<std::uint8_t>(p / 700 % 5) : static_cast<std::uint8_t>((seed >> 16) % 77);
  }
  Palette palette(77);
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = {std::uint8_t(3 * i), std::uint8_t(200 - i), 9};
  // Index 76 is the highest in use, so marking it transparent also tests the last palette entry.
  for (const std::optional<std::uint8_t> transparent : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{76}}) {
    const auto whole = web::encode_gif_indexed(w, h, indices, palette, transparent, false);
    ASSERT_TRUE(whole);
    // The pieces go from one index to all 48830. 254 drifts against the 255-byte sub-blocks, 257
    // is exactly one row, and 4099 is just over the size of the code table.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{254}, std::size_t{w}, std::size_t{4099}, indices.size()}) {
      auto writer = web::GifIndexedWriter::begin(w, h, palette, transparent);
      ASSERT_TRUE(writer);
      // An empty piece is accepted and must leave no trace in the file.
      ASSERT_TRUE(writer->put({}));
      for (std::size_t at = 0; at < indices.size(); at += piece)
        ASSERT_TRUE(writer->put(std::span(indices).subspan(at, std::min(piece, indices.size() - at))));
      const auto file = writer->finish();
      ASSERT_TRUE(file);
      EXPECT_EQ(*file, *whole) << piece;
    }
    // Taken as it is made, after each piece, the file is the same.
    auto writer = web::GifIndexedWriter::begin(w, h, palette, transparent);
    ASSERT_TRUE(writer);
    // Taking the bytes before any index is given is allowed, and whatever is ready by then must
    // stay in the result.
    std::vector<std::uint8_t> taken = writer->take_made();
    for (std::size_t at = 0; at < indices.size(); at += 4099) {
      ASSERT_TRUE(writer->put(std::span(indices).subspan(at, std::min<std::size_t>(4099, indices.size() - at))));
      const std::vector<std::uint8_t> made = writer->take_made();
      taken.insert(taken.end(), made.begin(), made.end());
    }
    // Once bytes have been taken, finish() returns only those not handed out yet, so the pieces
    // joined in order make the file.
    const auto rest = writer->finish();
    ASSERT_TRUE(rest);
    taken.insert(taken.end(), rest->begin(), rest->end());
    EXPECT_EQ(taken, *whole);
    // Colours are compared only for the file without transparency, where each index must come back
    // as its palette entry.
    if (transparent) continue;
    auto img = decode(*whole);
    ASSERT_TRUE(img) << img.error().message();
    // Red is three times the index and reaches at most 228, so this one channel is enough to tell
    // every index apart.
    for (std::size_t p = 0; p < indices.size(); ++p) ASSERT_EQ(img->pixels[p * 4], palette[indices[p]][0]) << p;
  }
  // Too many indices, an index past the palette, or too few by the end are refused.
  const std::string size = "invalid image: GIF size must be 1..=65535 and match the index data";
  const std::string table = "invalid image: palette must have 1..=256 entries covering every index";
  // The picture needs exactly two indices, each 0 or 1.
  auto writer = web::GifIndexedWriter::begin(2, 1, Palette(2), std::nullopt);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->put(std::vector<std::uint8_t>{0, 1, 1}).error().message(), size);
  EXPECT_EQ(writer->put(std::vector<std::uint8_t>{2}).error().message(), table);
  // This succeeds after two refusals, so a refused piece must not count towards the total. One
  // index is still missing, which finish() then reports.
  ASSERT_TRUE(writer->put(std::vector<std::uint8_t>{1}));
  EXPECT_EQ(writer->finish().error().message(), size);
  // The size and the palette are checked at the start, before any index is given.
  EXPECT_EQ(web::GifIndexedWriter::begin(0, 1, Palette(2), std::nullopt).error().message(), size);
  EXPECT_EQ(web::GifIndexedWriter::begin(1, 1, Palette(257), std::nullopt).error().message(), table);
}

TEST(WebGif, HeaderTablesAndChecks) {
  const std::vector<std::uint8_t> idx = {0, 1};
  auto gif = web::encode_gif_indexed(2, 1, idx, Palette{{1, 2, 3}, {4, 5, 6}}, std::uint8_t{1}, false);
  ASSERT_TRUE(gif);
  const std::vector<std::uint8_t> head(gif->begin(), gif->begin() + 13);
  // After the signature come width 2 and height 1 with the low byte first. 0x80 announces a global
  // table of two entries, the next byte repeats the transparent index as the background, and the
  // last is the aspect ratio.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 1, 0}));
  // A 2-entry table, then the graphic control extension with the transparent index.
  EXPECT_EQ(std::vector<std::uint8_t>(gif->begin() + 19, gif->begin() + 27),
            (std::vector<std::uint8_t>{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00}));
  // The image descriptor begins at byte 27 and is ten bytes long, so the code size is the byte
  // after it. Two colours would need one bit, but GIF requires at least two.
  EXPECT_EQ((*gif)[27 + 10], 2);  // minimum code size at least 2
  auto three = web::encode_gif_indexed(1, 1, std::vector<std::uint8_t>{2}, Palette(3), std::nullopt, false);
  ASSERT_TRUE(three);
  // Table sizes are powers of two, so three colours are padded to four. The size field is then 1,
  // as 2 to the power 1 + 1 is 4.
  EXPECT_EQ((*three)[10], 0x80 | (1 << 4) | 1);
  // With no transparent index the background byte stays 0.
  EXPECT_EQ((*three)[11], 0);
  // A 2x2 picture needs four indices and gets two.
  EXPECT_EQ(web::encode_gif_indexed(2, 2, idx, Palette(2), std::nullopt, false).error().message(),
            "invalid image: GIF size must be 1..=65535 and match the index data");
  // One entry covers index 0 only, and the data also uses 1.
  EXPECT_EQ(web::encode_gif_indexed(2, 1, idx, Palette(1), std::nullopt, false).error().message(),
            "invalid image: palette must have 1..=256 entries covering every index");
}

TEST(WebGif, Animations) {
  std::vector<web::GifFrame> frames(2);
  frames[0] = {{0, 1}, Palette{{255, 0, 0}, {0, 255, 0}}, 10, std::nullopt};
  // Each frame brings its own palette and transparent index, so index 1 is green in the first
  // frame and a dark grey in this one.
  frames[1] = {{1, 1}, Palette{{0, 0, 255}, {9, 9, 9}}, 20, std::uint8_t{0}};
  auto looped = web::encode_gif_animated(2, 1, frames, true);
  ASSERT_TRUE(looped);
  const std::string text(looped->begin(), looped->end());
  EXPECT_NE(text.find("NETSCAPE2.0\x03\x01\x00\x00\x00", 0), std::string::npos);
  auto once = web::encode_gif_animated(2, 1, frames, false);
  ASSERT_TRUE(once);
  // A GIF that plays once is marked by leaving this extension out altogether.
  EXPECT_EQ(std::string(once->begin(), once->end()).find("NETSCAPE2.0"), std::string::npos);
  auto first = decode(*looped);
  ASSERT_TRUE(first) << first.error().message();
  // Decoding an animation gives its first frame, whose first pixel is index 0, an opaque red.
  EXPECT_EQ(std::vector<std::uint8_t>(first->pixels.begin(), first->pixels.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  frames[1].palette.resize(300);
  EXPECT_EQ(web::encode_gif_animated(2, 1, frames, true).error().message(),
            "invalid image: every frame's palette must have 1..=256 entries covering its indices");
  EXPECT_EQ(web::encode_gif_animated(2, 1, {}, true).error().message(),
            "invalid image: an animated GIF needs at least one frame");
}

TEST(WebWbmp, MultibyteSizesAndRows) {
  std::vector<std::uint8_t> out;
  web::put_multibyte(out, 200);
  web::put_multibyte(out, 0);
  web::put_multibyte(out, 16384);
  // Seven bits go in each byte, highest group first, and the top bit says that more follow. 200 is
  // 1 * 128 + 72, so 0x81 0x48. Zero still takes a byte, and 16384 needs three.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x81, 0x48, 0x00, 0x81, 0x80, 0x00}));
  std::vector<std::uint8_t> bits(9, 0);
  bits[0] = bits[8] = 1;
  auto wbmp = web::encode_wbmp(9, 1, bits);
  ASSERT_TRUE(wbmp);
  // Two zero bytes for type and header come first, then width 9 and height 1. Pixels fill a byte
  // from the top bit and each row ends on a whole byte, so the ninth pixel gets a second byte to
  // itself.
  EXPECT_EQ(*wbmp, (std::vector<std::uint8_t>{0, 0, 9, 1, 0x80, 0x80}));
  EXPECT_EQ(web::encode_wbmp(0, 1, {}).error().message(), "invalid image: WBMP size must match the pixel data");
}

// The optimised tables, where asked, at every quality: a smaller file of the same pixels.
TEST(WebJpeg, OptimisedTablesWhereverAsked) {
  std::vector<std::uint8_t> rgb(96 * 64 * 3);
  // The divisor 291 is not the row length of 288 bytes, so the pattern shifts from row to row and
  // gives the coder varied data.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i / 291));
  for (std::uint8_t q : {10, 50, 51, 90}) {
    // The two calls differ only in the sixth argument, which asks for optimised tables.
    auto optimised = web::encode_jpeg_rgb8(96, 64, rgb, q, false, true, std::nullopt, 0, false, std::nullopt);
    auto standard = web::encode_jpeg_rgb8(96, 64, rgb, q, false, false, std::nullopt, 0, false, std::nullopt);
    ASSERT_TRUE(optimised && standard);
    EXPECT_LT(optimised->size(), standard->size()) << "quality " << int(q);
    const auto a = decode(*optimised);
    const auto b = decode(*standard);
    ASSERT_TRUE(a && b);
    // Huffman tables change only how the coefficients are written, not their values, so the
    // decoded pixels must agree exactly.
    EXPECT_TRUE(a->pixels == b->pixels) << "quality " << int(q);
  }
}

// Rows handed over a few at a time make the file of the rows at once, in every mode the settings
// pick (optimised tables in strips, the standard tables, progressive), and a side past libjpeg's
// 65,500 is refused before a byte is written, in the words of the hub's limit.
TEST(WebJpeg, RowsAFewAtATimeMakeTheWholeFile) {
  const std::uint32_t w = 700, h = 430;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i / 2093) ^ (i % 11));
  struct Case {
    std::uint8_t quality;
    bool progressive, optimised;
  } cases[] = {{90, false, true}, {40, false, true}, {75, false, false}, {60, true, false}};
  for (const Case& c : cases) {
    // These settings must say the same as the arguments of the one-call function below, or the two
    // files would differ for that reason alone.
    const web::JpegWebSettings settings{c.quality, c.progressive, c.optimised, std::nullopt, 96, true, std::nullopt, {}, {}};
    const auto whole = web::encode_jpeg_rgb8(w, h, rgb, c.quality, c.progressive, c.optimised, std::nullopt, 96, true,
                                             std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    VectorSink sink;
    auto encoder = web::begin_jpeg_rgb8(w, h, settings, sink);
    ASSERT_TRUE(encoder) << encoder.error().message();
    // 37 rows never line up with blocks of 8 or 16 for long, so the encoder must hold part of a
    // block row between calls. The last piece has 430 - 11 * 37 = 23 rows.
    for (std::uint32_t y = 0; y < h; y += 37)
      ASSERT_TRUE((*encoder)->write_rows(std::span(rgb).subspan(std::size_t{y} * w * 3, std::size_t{std::min(37u, h - y)} * w * 3)));
    ASSERT_TRUE((*encoder)->finish());
    EXPECT_TRUE(sink.bytes() == *whole) << "quality " << int(c.quality);
  }
  // Each side is tested alone, so a check of only the width or only the height would be caught.
  for (const auto& [width, height] : {std::pair{65501u, 8u}, std::pair{8u, 65501u}}) {
    VectorSink sink;
    const auto refused = web::begin_jpeg_rgb8(width, height, {}, sink);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Jpeg: encode failed: dimensions exceed 65500x65500");
    EXPECT_EQ(sink.size(), 0u);
  }
  VectorSink sink;
  // 65500 itself is still accepted. Only the start is tested, and no rows are written.
  EXPECT_TRUE(web::begin_jpeg_rgb8(65500, 8, {}, sink));
}

TEST(WebJpeg, QualitySamplingAndTheEstimateBack) {
  std::vector<std::uint8_t> rgb(64 * 32 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  for (std::uint8_t q : {20, 50, 51, 90}) {
    auto jpg = web::encode_jpeg_rgb8(64, 32, rgb, q, false, true, std::nullopt, 300, true, std::nullopt);
    ASSERT_TRUE(jpg) << jpg.error().message();
    // The estimate is read from the finished file alone, and must give back the very number the
    // encoder was asked for.
    EXPECT_EQ(source_settings::jpeg_quality(*jpg), q);
    auto img = decode(*jpg);
    ASSERT_TRUE(img);
    // The resolution of 300 given above must come back for both directions.
    EXPECT_EQ(img->metadata.resolution, std::pair(300.0f, 300.0f));
  }
  auto progressive = web::encode_jpeg_rgb8(64, 32, rgb, 75, true, false, std::nullopt, 0, false, std::nullopt);
  ASSERT_TRUE(progressive);
  EXPECT_TRUE(decode(*progressive));
  // A 2x2 picture takes 12 bytes. Too much data is refused as well, not cut to fit.
  EXPECT_EQ(web::encode_jpeg_rgb8(2, 2, rgb, 75, false, false, std::nullopt, 0, false, std::nullopt).error().message(),
            "invalid image: RGB data does not match the size");
  // A kept packet names the file's own type, as every JPEG writer's does.
  const std::string packet =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/png"/></rdf:RDF></x:xmpmeta>)";
  auto with_xmp = web::encode_jpeg_rgb8(64, 32, rgb, 75, false, false, std::nullopt, 0, false, packet);
  ASSERT_TRUE(with_xmp) << with_xmp.error().message();
  const auto back = decode(*with_xmp);
  ASSERT_TRUE(back && back->metadata.xmp);
  // The packet said image/png when it went in, so finding image/jpeg shows that it was rewritten
  // and not copied as it stood.
  EXPECT_NE(back->metadata.xmp->find(R"(dc:format="image/jpeg")"), std::string::npos) << *back->metadata.xmp;
  // The segment also carries the 29-byte XMP identifier, which makes 70029. Its 16-bit length
  // counts its own two bytes, so 65535 - 2 = 65533 is the most it can hold.
  const std::string big(70000, 'x');
  EXPECT_EQ(web::encode_jpeg_rgb8(64, 32, rgb, 75, false, false, std::nullopt, 0, false, big).error().message(),
            "Jpeg: encode failed: App segment exceeds maximum allowed data length of 65533: 70029");
}

TEST(SourceSettings, JpegTablesWithoutAJpeg) {
  // The start marker is right, but no marker follows it, so the search must end without an answer.
  EXPECT_EQ(source_settings::jpeg_quality(std::vector<std::uint8_t>{0xFF, 0xD8, 0x00, 0x01}), std::nullopt);
  // A lone table of destination 1 is no luminance table.
  std::vector<std::uint8_t> only_chroma = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 67, 0x01};
  only_chroma.resize(only_chroma.size() + 64, 1);
  EXPECT_EQ(source_settings::jpeg_quality(only_chroma), std::nullopt);
}

// A VP8 key frame whose first partition is the given bytes.
std::vector<std::uint8_t> vp8_chunk(const std::vector<std::uint8_t>& partition) {
  const std::uint32_t tag = static_cast<std::uint32_t>(partition.size()) << 5;  // key frame, version 0
  // The tag takes three bytes, low byte first. The fixed start code of a key frame follows, then
  // width and height of 16 as two bytes each.
  std::vector<std::uint8_t> data = {std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(tag >> 16),
                                    0x9D, 0x01, 0x2A, 16, 0, 16, 0};
  data.insert(data.end(), partition.begin(), partition.end());
  // Only the lowest size byte is filled in, so the data must stay under 256 bytes. With ten bytes
  // of header, the partition may have at most 245.
  std::vector<std::uint8_t> chunk = {'V', 'P', '8', ' ', std::uint8_t(data.size()), 0, 0, 0};
  chunk.insert(chunk.end(), data.begin(), data.end());
  // Chunks start at even offsets, and the pad byte is not part of the stored size.
  if (data.size() % 2) chunk.push_back(0);
  return chunk;
}

TEST(SourceSettings, WebpChunks) {
  using namespace source_settings;
  // The chunk holds the one-byte lossless signature, followed by a pad byte as the size is odd.
  const std::vector<std::uint8_t> lossless = {'V', 'P', '8', 'L', 1, 0, 0, 0, 0x2F, 0};
  EXPECT_EQ(find_image_chunk(lossless), WebpSource(Lossless{}));
  EXPECT_EQ(find_image_chunk({}), WebpSource(NoImage{}));
  // The chunk is known to be lossy, but an empty partition has no header to read the quality from.
  EXPECT_EQ(find_image_chunk(vp8_chunk({})), WebpSource(LossyUnknown{}));
  // All-zero header bits: no segmentation, base index 0.
  EXPECT_EQ(find_image_chunk(vp8_chunk(std::vector<std::uint8_t>(8, 0))), WebpSource(LossyWithQuality{100}));
  std::vector<std::uint8_t> inter = vp8_chunk(std::vector<std::uint8_t>(8, 0));
  // Byte 8 is the first after the chunk header and its lowest bit marks an inter frame. The
  // quality is then unknown, although the rest of the data is the same as above.
  inter[8] |= 1;
  EXPECT_EQ(find_image_chunk(inter), WebpSource(LossyUnknown{}));
  // An animation frame's own chunks are searched; a frame inside a frame is not entered.
  std::vector<std::uint8_t> frame(16, 0);
  frame.insert(frame.end(), lossless.begin(), lossless.end());
  std::vector<std::uint8_t> anmf = {'A', 'N', 'M', 'F', std::uint8_t(frame.size()), 0, 0, 0};
  anmf.insert(anmf.end(), frame.begin(), frame.end());
  EXPECT_EQ(find_image_chunk(anmf), WebpSource(Lossless{}));
  // The second argument says that the search is already inside a frame. The same bytes then hold
  // no image, which limits nesting to one level.
  EXPECT_EQ(find_image_chunk(anmf, true), WebpSource(NoImage{}));
}

}  // namespace
}  // namespace ostrel::codecs
