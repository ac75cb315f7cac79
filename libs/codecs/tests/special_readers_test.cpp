// The hand-written readers and writers of the special formats at the points their layouts fix.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes/bytes.hpp"
#include "dds/dds.hpp"
#include "dds/dds_blocks.hpp"
#include "dpx/dpx.hpp"
#include "dpx/dpx_format.hpp"
#include "dpx/dpx_writer.hpp"
#include "fits/fits.hpp"
#include "fits/fits_header.hpp"
#include "fits/fits_writer.hpp"
#include "pcx/pcx.hpp"
#include "xpm/xpm.hpp"
#include "xpm/xpm_lines.hpp"

namespace ostrel::codecs {
namespace {

using namespace std::literals;

// The copy ends at the last character of the view, with no terminating zero, so the truncation
// cases below end exactly where their text does.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
// Gives success and failure as plain text, so one comparison checks a whole table of cases: a row
// that must decode simply expects "no error", and an unexpected success shows up as a mismatch
// instead of a read of a missing error.
std::string message(const auto& result) { return result ? std::string("no error") : result.error().message(); }

// ---- XPM ------------------------------------------------------------------------------------------

TEST(Xpm, ColourValues) {
  using Rgba = std::array<std::uint8_t, 4>;
  EXPECT_EQ(xpm::color("None"), (Rgba{0, 0, 0, 0}));
  // Three hex digits are doubled one by one: a becomes aa, so the red value is 170 and not 160.
  EXPECT_EQ(xpm::color("#abc"), xpm::color("#aabbcc"));
  // Four digits per channel are reduced to eight bits: ffff gives 255 and 0000 gives 0. A hex
  // colour has no alpha, so it comes out opaque.
  EXPECT_EQ(xpm::color("#ffff0000ffff"), (Rgba{255, 0, 255, 255}));
  // Five digits cannot be shared equally among three channels.
  EXPECT_EQ(xpm::color("#12345"), std::nullopt);
  // Names are matched without regard to case, blanks or underscores, as XPM files spell the same
  // colour in several ways.
  EXPECT_EQ(xpm::color("Light Blue"), xpm::color("light_blue"));
  EXPECT_EQ(xpm::color("LightBlue"), (Rgba{173, 216, 230, 255}));
  // gray and purple have the X11 values. CSS uses the same names for 128, 128, 128 and 128, 0,
  // 128, so a table taken from CSS would change the colours of existing files.
  EXPECT_EQ(xpm::color("gray"), (Rgba{190, 190, 190, 255}));
  EXPECT_EQ(xpm::color("purple"), (Rgba{160, 32, 240, 255}));
  // teal is known but crimson, another CSS name, is not: a name outside the table gives no colour
  // rather than a near one.
  EXPECT_EQ(xpm::color("teal"), (Rgba{0, 128, 128, 255}));
  EXPECT_EQ(xpm::color("crimson"), std::nullopt);
  EXPECT_EQ(xpm::color("DarkGrey"), (Rgba{169, 169, 169, 255}));
}

TEST(Xpm, SourcesLinesAndPalettes) {
  // The first string says 2 × 1 pixels, 2 colours and 1 character per pixel. The quotes inside the
  // C comment must not start a string, and the colour entry `c` must win over the monochrome `m
  // white` before it. The row "#." then gives a transparent pixel followed by a red one.
  const auto good = "/* XPM */\nstatic char *x[] = {\n/* a \"quoted\" comment */ \"2 1 2 1\",\n"
                    "\". m white c #ff0000\", \"# c None\", \"#.\"};\n"sv;
  auto img = xpm::decode(bytes_of(good), Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 255}));
  // XPM2 has the same content as bare lines without C quoting. The palette key `!` also begins the
  // signature line, so it must not be taken for a comment mark once the palette has begun.
  auto two = xpm::decode(bytes_of("! XPM2\n2 1 2 1\n! c red\n. c blue\n!.\n"sv), Limits{});
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(two->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
  struct Case {
    std::string_view file, error;
  };
  // The rows go through the reader's stages: signature, C tokens, the values string, palette,
  // pixel rows. The first shows that even a newline before the signature is refused, and `s thing`
  // is only a symbolic name, which gives no colour. The last row must decode: two further numbers
  // after the four required ones and a stray character between the key and `c` are tolerated.
  const Case cases[] = {
      {"\n/* XPM */\n", "Xpm: malformed data: not an XPM2/XPM3 image"},
      {"/* XPM */ /* open", "Xpm: malformed data: unterminated C comment"},
      {"/* XPM */ \"1 1", "Xpm: malformed data: unterminated XPM string"},
      {"/* XPM */ \"\\", "Xpm: malformed data: truncated C escape"},
      {"/* XPM */ \"1 1 1\"", "Xpm: malformed data: missing chars per pixel"},
      {"/* XPM */ \"1 -1 1 1\"", "Xpm: malformed data: invalid height"},
      {"/* XPM */ \"1 1 1 9\"", "Xpm: malformed data: invalid XPM dimensions, palette size or chars per pixel"},
      {"/* XPM */ \"1 1 1 1\"", "Xpm: malformed data: truncated palette or image rows"},
      {"/* XPM */ \"1 1 1 1\" \". s thing\" \".\"", "Xpm: malformed data: unsupported or missing XPM colour"},
      {"/* XPM */ \"1 1 2 1\" \". c red\" \". c blue\" \".\"", "Xpm: malformed data: duplicate XPM palette key"},
      {"/* XPM */ \"2 1 1 1\" \". c red\" \".\"", "Xpm: malformed data: XPM row has the wrong width"},
      {"/* XPM */ \"1 1 1 1\" \". c red\" \"x\"", "Xpm: malformed data: unknown palette key"},
      {"/* XPM */ \"1 1 1 1 0 0\" \".. c red\" \".\"", "no error"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(xpm::decode(bytes_of(c.file), Limits{})), c.error) << c.file;
}

// ---- PCX ------------------------------------------------------------------------------------------

std::vector<std::uint8_t> pcx_header(std::uint8_t bpp, std::uint8_t planes, std::uint16_t w, std::uint16_t h,
                                     std::uint16_t bpl) {
  // Builds a run-length coded PCX header of 128 bytes, to which the caller appends the pixel data.
  // The smallest x and y at bytes 4 to 7 stay zero. Width and height must be at least 1, since
  // their 16-bit last coordinates would wrap to 65535 otherwise.
  std::vector<std::uint8_t> b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = bpp;
  // PCX stores the last column and row, not the size: width 1 is written as 0.
  bytes::put_le16(b.data() + 8, std::uint16_t(w - 1));
  bytes::put_le16(b.data() + 10, std::uint16_t(h - 1));
  bytes::put_le16(b.data() + 12, 300);
  bytes::put_le16(b.data() + 14, 300);
  b[65] = planes;
  bytes::put_le16(b.data() + 66, bpl);
  // Palette entry i is the grey i * 16, so a decoded sample tells which index the reader formed.
  for (int i = 0; i < 16; ++i) b[16 + 3 * i] = b[17 + 3 * i] = b[18 + 3 * i] = std::uint8_t(i * 16);
  return b;
}

TEST(Pcx, PlanesPalettesAndRuns) {
  // 24-bit: three planes with a padding byte each.
  auto rgb = pcx_header(8, 3, 1, 1, 2);
  // The line size is 2 bytes for a width of 1, so each plane line is one sample and one padding
  // byte. Values below 0xC0 stand for themselves in the run-length code, so these six bytes need
  // no packets.
  rgb.insert(rgb.end(), {10, 0, 20, 0, 30, 0});
  auto img = pcx::decode(rgb, Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{10, 20, 30}));
  EXPECT_EQ(img->metadata.resolution, std::pair(300.0f, 300.0f));
  // 16 colours from four 1-bit planes: index 0b1011.
  auto planar = pcx_header(1, 4, 1, 1, 1);
  // The top bit of each byte is the first pixel, and plane p supplies bit p of the index: planes
  // 0, 1 and 3 are set, which makes 1 + 2 + 8 = 11. The grey expected for it is 11 * 16 = 176.
  planar.insert(planar.end(), {0x80, 0x80, 0x00, 0x80});
  auto four = pcx::decode(planar, Limits{});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->pixels[0], 11 * 16);
  // A run that would cross into the next plane line.
  auto crossing = pcx_header(8, 3, 2, 1, 2);
  // 0xC3 is a run of three, but a plane line holds only two bytes here. Letting it spill over
  // would put red samples into the green plane.
  crossing.insert(crossing.end(), {0xC3, 5, 0, 0, 0, 0});
  EXPECT_EQ(message(pcx::decode(crossing, Limits{})),
            "Pcx: malformed data: RLE packet crosses a scanline or has zero length");
  auto zero = pcx_header(8, 3, 1, 1, 1);
  // The low six bits of 0xC0 give a run of zero, which would consume input without producing a
  // sample.
  zero.insert(zero.end(), {0xC0, 5, 0});
  EXPECT_EQ(message(pcx::decode(zero, Limits{})), "Pcx: malformed data: RLE packet crosses a scanline or has zero length");
  // An 8-bit single-plane file without a VGA palette is grey only when it says so.
  auto grey = pcx_header(8, 1, 1, 1, 1);
  grey.push_back(77);
  EXPECT_EQ(message(pcx::decode(grey, Limits{})), "Pcx: malformed data: 8-bit indexed PCX has no 256-colour palette");
  // The palette type at byte 68 set to 2 marks the file as grey, so 77 is used directly as the
  // sample. The result still has three equal channels, like other palette pictures.
  bytes::put_le16(grey.data() + 68, 2);
  auto g = pcx::decode(grey, Limits{});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{77, 77, 77}));
  auto version4 = pcx_header(8, 3, 1, 1, 1);
  // The same header with version 5 got as far as its runs in the zero-length case above, so it is
  // the version alone that is refused here. No pixel data follows: the header is judged first.
  version4[1] = 4;
  EXPECT_EQ(message(pcx::decode(version4, Limits{})), "Pcx: malformed data: invalid PCX header or unsupported pixel layout");
}

// ---- DDS ------------------------------------------------------------------------------------------

std::vector<std::uint8_t> dds_header(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, std::string_view fourcc,
                                     std::uint32_t bits, std::array<std::uint32_t, 4> masks) {
  // Builds the 4-byte signature and the 124-byte header, little-endian, ready for pixel data to be
  // appended. Fields not set here stay zero, among them the header flags at 8 and the pixel
  // format's own size at 76, and the reader accepts that.
  std::vector<std::uint8_t> b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  };
  put(4, 124);
  put(12, h);
  put(16, w);
  put(80, pf_flags);
  // A code shorter than four characters leaves zeros behind it; an empty one means a format
  // described by masks.
  std::memcpy(b.data() + 84, fourcc.data(), std::min<std::size_t>(4, fourcc.size()));
  put(88, bits);
  for (int i = 0; i < 4; ++i) put(92 + 4 * i, masks[i]);
  return b;
}

TEST(Dds, MasksBlocksAndRefusals) {
  // Flag 0x40 is uncompressed RGB. A full 5-bit field (31) and a full 6-bit field (63) must both
  // widen to 255, which a plain shift would miss: 31 << 3 is only 248.
  auto r565 = dds_header(1, 1, 0x40, "", 16, {0xF800, 0x07E0, 0x001F, 0});
  r565.insert(r565.end(), {0xFF, 0xFF});
  auto img = dds::decode(r565, Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->pixels, (std::vector<std::uint8_t>{255, 255, 255}));
  // The flags join luminance (0x20000) and alpha (0x1). The bytes form the little-endian value
  // 0x8040, so the low mask picks luminance 0x40 and the high mask alpha 0x80.
  auto a8l8 = dds_header(1, 1, 0x20001, "", 16, {0x00FF, 0, 0, 0xFF00});
  a8l8.insert(a8l8.end(), {0x40, 0x80});
  auto la = dds::decode(a8l8, Limits{});
  ASSERT_TRUE(la);
  EXPECT_EQ(la->layout, ChannelLayout::GrayA);
  EXPECT_EQ(la->pixels, (std::vector<std::uint8_t>{0x40, 0x80}));
  // The mask has a hole in bits 4 to 7, so one shift and one width cannot describe the field.
  EXPECT_EQ(message(dds::Encoding::masks(16, 0x0F0F, 0, 0, 0, false)),
            "Dds: malformed data: channel mask 0xf0f is not a contiguous field of a 16-bit pixel");
  EXPECT_EQ(message(dds::decode(dds_header(4, 4, 0x4, "ATI2", 0, {}), Limits{})),
            "Dds: compression `ATI2` is not supported (DXT1, DXT3 and DXT5 are)");
  // A code of unprintable bytes is reported as its little-endian number: 0x04030201 is 67305985.
  EXPECT_EQ(message(dds::decode(dds_header(4, 4, 0x4, "\x01\x02\x03\x04", 0, {}), Limits{})),
            "Dds: compression `67305985` is not supported (DXT1, DXT3 and DXT5 are)");
  // A 5 × 3 BC1 texture needs 2 × 1 blocks; one byte short of them is refused.
  auto bc1 = dds_header(5, 3, 0x4, "DXT1", 0, {});
  // Sizes are rounded up to whole 4 × 4 blocks: 5 wide takes two, 3 high takes one, and at 8 bytes
  // a block that makes 16.
  bc1.resize(bc1.size() + 15, 0);
  EXPECT_EQ(message(dds::decode(bc1, Limits{})), "Dds: malformed data: truncated pixel data: 16 bytes needed");
  // Both end colours are 0x001F and each 2-bit index is 3. Equal ends count as "not greater" and
  // select the three-colour mode, where index 3 is transparent black instead of a fourth blend.
  const std::uint8_t equal[8] = {0x1F, 0x00, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(dds::bc1(equal, true)[0], (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // The ends 255 and 0 select the eight-value mode, and the first 3-bit index is 2: (6 * 255 + 1 *
  // 0) / 7 = 218.57, rounded to 219 and not cut to 218.
  const std::uint8_t alpha[8] = {255, 0, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(dds::bc3_alpha(alpha)[0], 219);
}

TEST(Dds, Dx10Header) {
  auto dx = dds_header(4, 4, 0x4, "DX10", 0, {});
  // The DX10 extension adds 20 bytes after the usual 128, so pixel data starts at 148.
  dx.resize(148, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dx[at + i] = std::uint8_t(v >> (8 * i));
  };
  // DXGI format 71 is BC1, dimension 3 is a 2D texture and the field at 140 is the number of
  // textures. With six the file is refused from the header, before its lack of pixel data matters.
  put(128, 71);
  put(132, 3);
  put(140, 6);
  EXPECT_EQ(message(dds::decode(dx, Limits{})), "Dds: texture arrays are not supported (6 textures)");
  put(140, 1);
  // A 4 × 4 BC1 picture is a single block of 8 bytes.
  dx.resize(148 + 8, 0);
  auto img = dds::decode(dx, Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->layout, ChannelLayout::Rgba);
}

// ---- DPX and Cineon -----------------------------------------------------------------------------

TEST(Dpx, PackingAndLineSizes) {
  // Arguments are samples per line, bits and packing. Filled 10-bit data puts three samples in a
  // word: 12 samples take 4 words. Packed data, packing 0, runs on as bits: 48 * 10 / 8 = 60
  // bytes. Filled 12-bit samples take two bytes each. Lines are rounded up to 32-bit words, so 6
  // bytes become 8 and 9 become 12.
  EXPECT_EQ(dpx::line_bytes(12, 10, 1), 16u);
  EXPECT_EQ(dpx::line_bytes(48, 10, 0), 60u);
  EXPECT_EQ(dpx::line_bytes(3, 12, 1), 8u);
  EXPECT_EQ(dpx::line_bytes(9, 8, 0), 12u);
  // 10-bit filled A and B, and a stream that crosses word boundaries.
  const std::uint8_t word_a[4] = {0xFF, 0xE0, 0x00, 0x00};  // 1023 at 22, 512 at 12, 0 at 2
  std::uint16_t out[3];
  ASSERT_TRUE(dpx::unpack_line(word_a, false, 10, 1, out));
  EXPECT_EQ(out[0], 1023);
  EXPECT_EQ(out[1], 512);
  // Packed samples are taken from the top bit of each word. The fourth covers bits 30 to 39, two
  // in the first word and eight in the second, so the reader must carry bits over.
  const std::uint8_t stream[8] = {0xFF, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::uint16_t four[4];
  ASSERT_TRUE(dpx::unpack_line(stream, false, 10, 0, four));
  EXPECT_EQ(four[0], 1023);
  EXPECT_EQ(four[1], 0);
  // Three samples need a whole word, and only three of its bytes are given.
  EXPECT_EQ(message(dpx::unpack_line(std::span(stream, 3), false, 10, 1, out)), "Dpx: malformed data: truncated image data");
}

TEST(Dpx, WriterFieldsAndTextRoundTrip) {
  // One pixel a line makes each line a single 10-bit word.
  auto img = Image::from_u16(1, 2, ChannelLayout::Rgb, std::vector<std::uint16_t>{65535, 32768, 0, 1, 2, 3});
  ASSERT_TRUE(img);
  // Each entry tests a header field's limit. The creator is cut to 99 characters, "+2" is written
  // as the number 2, and 300 does not fit the one-byte colorimetric field, which becomes 255,
  // undefined, and is not read back as text.
  img->metadata.text = {{"DPX:Creator", std::string(150, 'c')}, {"DPX:TimeCode", "01:00:00:12"},
                        {"DPX:Transfer", "+2"}, {"DPX:FrameRate", "24"}, {"DPX:Colorimetric", "300"}};
  EncodeOptions options;
  // The option is a choice and not a bit count: 0 is 8 bits, 1 is 10 and 2 is 12.
  options.dpx_bits = 1;
  auto file = dpx::encode(*img, SampleType::U16, ChannelLayout::Rgb, options);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size(), 2048u + 2 * 4);
  EXPECT_EQ(bytes::be32(file->data() + 2048), (1023u << 22) | (512u << 12));
  // The time code is stored with one decimal digit in each four bits, so 01:00:00:12 reads as the
  // hex number 01000012.
  EXPECT_EQ(bytes::be32(file->data() + 1920), 0x01000012u);
  EXPECT_EQ((*file)[801], 2);
  EXPECT_EQ((*file)[802], 255);
  auto back = dpx::decode(*file, Limits{});
  ASSERT_TRUE(back) << back.error().message();
  // The entries come back in the reader's own order, not in that of the metadata written: the time
  // code moves to the end.
  const std::vector<std::pair<std::string, std::string>> text = {
      {"DPX:Creator", std::string(99, 'c')}, {"DPX:Transfer", "2"}, {"DPX:FrameRate", "24"}, {"DPX:TimeCode", "01:00:00:12"}};
  EXPECT_EQ(back->metadata.text, text);
  ASSERT_EQ(back->warnings.size(), 1u);
  EXPECT_EQ(back->warnings[0].message(),
            "DPX transfer characteristic: linear (2), colorimetric: undefined (255); the code values were imported as "
            "stored, without a colour transform");
  // Sixteen-bit samples are refused at 8 bits instead of being narrowed without notice.
  EXPECT_EQ(message(dpx::encode(*img, SampleType::U16, ChannelLayout::Rgb, EncodeOptions{.dpx_bits = 0})),
            "Dpx: encode failed: cannot write U16 samples at 8 bits");
}

TEST(Dpx, HeaderChecksInOrder) {
  // 816 bytes reach just to the end of the first image element. Cutting this header at 769 and 815
  // bytes tests both sides of each length check, and the fields filled in step by step let the
  // reader get one check further each time.
  std::vector<std::uint8_t> h(816, 0);
  std::memcpy(h.data(), "SDPX", 4);
  EXPECT_EQ(message(dpx::decode(std::span(h).first(769), Limits{})),
            "Dpx: malformed data: the header ends before the orientation");
  EXPECT_EQ(message(dpx::decode(h, Limits{})), "Dpx: malformed data: invalid number of image elements 0");
  bytes::put_be16(h.data() + 770, 1);
  EXPECT_EQ(message(dpx::decode(std::span(h).first(815), Limits{})),
            "Dpx: malformed data: the header ends before image element 1");
  h[800] = 50;
  h[803] = 12;
  // Packing 2 is refused for 12 bits although the reader takes it for 10. Width and height are
  // still zero, yet the packing is what gets reported.
  bytes::put_be16(h.data() + 804, 2);
  EXPECT_EQ(message(dpx::decode(h, Limits{})), "Dpx: packing 2 is not supported at 12 bits");
  std::vector<std::uint8_t> cin(208, 0);
  cin[0] = 0x80, cin[1] = 0x2A, cin[2] = 0x5F, cin[3] = 0xD7;
  // Both the channel count and the depth are unusable here, and the depth is reported. The test
  // below sets the depth to 10 and so reaches the channel message.
  cin[193] = 4;
  cin[198] = 8;
  EXPECT_EQ(message(dpx::decode_cineon(cin, Limits{})), "Dpx: 8-bit samples (Cineon frames are 10-bit)");
}

// The image variants the reader does not decode are refused with their reason, checked in this
// order, whatever follows them; a file with several elements opens its first.
TEST(Dpx, UndecodedVariantsAreRefusedInOrder) {
  // A big-endian 2 × 1 RGB header, 8 bits, data at 2048.
  const auto header = [] {
    // Two RGB pixels at 8 bits are 6 bytes, rounded up to 8 for the line.
    std::vector<std::uint8_t> h(2048 + 8, 0);
    std::memcpy(h.data(), "SDPX", 4);
    bytes::put_be16(h.data() + 770, 1);
    bytes::put_be32(h.data() + 772, 2);
    bytes::put_be32(h.data() + 776, 1);
    h[800] = 50, h[801] = 255, h[802] = 255, h[803] = 8;
    bytes::put_be32(h.data() + 808, 2048);
    return h;
  };
  // The first three rows hold two faults each, the reported one and the one checked next:
  // descriptor before data sign, sign before encoding, encoding before bit size. Reordering the
  // reader's checks therefore changes a message.
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer, which also
    // fixes the type behind their `auto&`.
    void (*change)(std::vector<std::uint8_t>&);
    std::string message;
  } cases[] = {
      {"descriptor", [](auto& h) { h[800] = 100, bytes::put_be32(h.data() + 780, 1); },
       "Dpx: descriptor 100 is not supported (only 6 luma, 50 RGB and 51 RGBA)"},
      {"signed samples",
       [](auto& h) { bytes::put_be32(h.data() + 780, 1), bytes::put_be16(h.data() + 806, 1); },
       "Dpx: data sign 1 (signed samples) is not supported"},
      {"run-length encoding", [](auto& h) { bytes::put_be16(h.data() + 806, 1), h[803] = 32; },
       "Dpx: encoding 1 (run-length encoded data) is not supported"},
      {"float samples", [](auto& h) { h[803] = 32; },
       "Dpx: bit size 32 is not supported (only 8, 10, 12 and 16)"},
      {"8 bits packed", [](auto& h) { bytes::put_be16(h.data() + 804, 1); },
       "Dpx: packing 1 is not supported at 8 bits"},
  };
  for (const auto& c : cases) {
    auto h = header();
    c.change(h);
    EXPECT_EQ(message(dpx::decode(h, Limits{})), c.message) << c.what;
  }
  auto two = header();
  // Only the count changes; the second element's header stays zero. The file must open all the
  // same, so the reader may not validate elements it leaves out.
  bytes::put_be16(two.data() + 770, 2);
  auto img = dpx::decode(two, Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->width, 2u);
  ASSERT_FALSE(img->warnings.empty());
  EXPECT_EQ(img->warnings[0].message().find("only the first of 2"), 0u) << img->warnings[0].message();

  std::vector<std::uint8_t> cin(208, 0);
  cin[0] = 0x80, cin[1] = 0x2A, cin[2] = 0x5F, cin[3] = 0xD7;
  cin[193] = 4;
  cin[198] = 10;
  EXPECT_EQ(message(dpx::decode_cineon(cin, Limits{})), "Dpx: 4 channels (Cineon frames have 1 or 3)");
}

// Every stored layout the reader has its own line loop for, in both byte orders, against samples
// packed here by hand: lines ending inside a 10-bit word, bits the layout leaves unused set to ones,
// end-of-line padding and data at an odd offset. The 10-bit lines carry all 1024 codes.
TEST(Dpx, StoredLayoutsDecodeToTheirCodes) {
  struct Case {
    std::uint8_t bits;
    std::uint16_t packing;
    bool little;
    std::uint8_t descriptor;
    std::uint32_t width;
    std::uint32_t padding;
    std::uint32_t offset;
  };
  // The 10-bit lines hold 1026, 1027, 1028 and 1025 samples, so one ends on a full word and the
  // others leave one or two slots unused. The 12-bit line of 4096 samples carries each of its
  // codes. Odd offsets make the reader load words from unaligned addresses.
  const Case cases[] = {
      {10, 1, false, 50, 342, 0, 2048},  {10, 1, true, 6, 1027, 4, 2051},  {10, 2, false, 51, 257, 0, 2049},
      {10, 2, true, 6, 1025, 0, 2048},   {12, 1, false, 50, 5, 8, 2049},   {12, 1, true, 6, 4096, 0, 2048},
      {16, 0, false, 51, 3, 0, 2051},    {16, 0, true, 6, 7, 4, 2048},     {8, 0, false, 50, 5, 1, 2049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.bits) << " bits, packing " << c.packing << (c.little ? ", XPDS" : ", SDPX")
                                    << ", width " << c.width);
    const std::uint32_t ch = c.descriptor == 6 ? 1 : c.descriptor == 50 ? 3 : 4, height = 3;
    const std::uint32_t m = (1u << c.bits) - 1, n = c.width * ch;
    // For example, five RGB pixels at 8 bits are 15 bytes, rounded to 16, plus 1 byte of padding:
    // the next line starts 17 bytes on.
    const std::uint64_t stride = dpx::line_bytes(n, c.bits, c.packing) + c.padding;
    // Bytes that no sample covers keep 0xEE: the gap before the data, the rounding and the padding
    // at line ends. A reader that takes one of them for a sample gets a wrong value instead of a
    // harmless zero. The header is cleared afterwards, since its unset fields must be zero.
    std::vector<std::uint8_t> file(c.offset + stride * height, 0xEE);
    std::memset(file.data(), 0, 2048);
    std::memcpy(file.data(), c.little ? "XPDS" : "SDPX", 4);
    auto u32 = [&](std::size_t at, std::uint32_t v) {
      for (int k = 0; k < 4; ++k) file[at + (c.little ? k : 3 - k)] = std::uint8_t(v >> (8 * k));
    };
    auto u16 = [&](std::size_t at, std::uint16_t v) {
      file[at + (c.little ? 0 : 1)] = std::uint8_t(v);
      file[at + (c.little ? 1 : 0)] = std::uint8_t(v >> 8);
    };
    u16(770, 1);
    u32(772, c.width);
    u32(776, height);
    file[800] = c.descriptor, file[801] = 255, file[802] = 255, file[803] = c.bits;
    u16(804, c.packing);
    u32(808, c.offset);
    u32(812, c.padding);
    std::vector<std::uint32_t> codes;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* line = file.data() + c.offset + y * stride;
      for (std::uint32_t i = 0; i < n; ++i) {
        // The 37 shifts each line so that a line read from the wrong place does not match: at 10
        // bits, sample 1000 of the second line is 1037 & 1023 = 13. At 16 bits the factor 4099
        // makes the high byte vary too, which shows up swapped bytes.
        const std::uint32_t v = (i + 37 * y) * (c.bits == 16 ? 4099 : 1) & m;
        codes.push_back(v);
        if (c.bits == 8) line[i] = std::uint8_t(v);
        // The code sits in the upper twelve bits and the four below are ones: 0xABC is stored as
        // 0xABCF. The reader must drop them before scaling.
        if (c.bits == 12) u16(line - file.data() + 2 * i, std::uint16_t(v << 4 | 0xF));
        if (c.bits == 16) u16(line - file.data() + 2 * i, std::uint16_t(v));
      }
      if (c.bits == 10) {
        for (std::uint32_t w = 0; w < (n + 2) / 3; ++w) {
          // Packing 1 leaves the two lowest bits unused and packing 2 the two highest. They are
          // set to ones so that a missing mask or shift changes a sample.
          std::uint32_t word = c.packing == 1 ? 0x3 : 0xC0000000;
          for (std::uint32_t k = 0; k < 3; ++k) {
            // The shifts are 22, 12 and 2 for packing 1, and 20, 10 and 0 for packing 2. The guard
            // stops at the line's last sample: with 1027 samples, word 342 holds one.
            if (3 * w + k < n) word |= codes[y * n + 3 * w + k] << ((c.packing == 1 ? 22 : 20) - 10 * k);
          }
          u32(line - file.data() + 4 * w, word);
        }
      }
    }
    auto img = dpx::decode(file, Limits{});
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->sample_count(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const std::uint32_t v = codes[i];
      // 10- and 12-bit codes are widened to 16 bits by v * 65535 / m, rounded to nearest; doubling
      // both sides keeps the half in integers. At 10 bits, 512 gives 67108863 / 2046 = 32800 and
      // 1023 gives 65535. The largest product, 4095 * 131070, still fits 32 bits.
      const std::uint32_t want = c.bits == 8 || c.bits == 16 ? v : (v * 131070 + m) / (2 * m);
      const std::uint32_t got = c.bits == 8 ? img->pixels[i] : bytes::load_u16(img->pixels.data() + 2 * i);
      ASSERT_EQ(got, want) << "sample " << i << ", code " << v;
    }
  }
}

// Every 16-bit value narrowed to 10 and 12 bits rounds to nearest, on lines ending inside a word.
TEST(Dpx, WriterNarrowsEverySixteenBitValue) {
  // Both shapes hold exactly 65536 samples. At 10 bits a line of 4096 leaves one sample in its
  // last word, and a line of 2 is a single word with one slot unused.
  for (const auto& [width, height] : {std::pair{4096u, 16u}, std::pair{2u, 32768u}}) {
    std::vector<std::uint16_t> values(65536);
    // Each value equals its position, so the check below recovers it as y * width + x without
    // another table.
    for (std::uint32_t v = 0; v < 65536; ++v) values[v] = std::uint16_t(v);
    auto img = Image::from_u16(width, height, ChannelLayout::Gray, values);
    ASSERT_TRUE(img);
    for (const std::uint8_t bits : {10, 12}) {
      SCOPED_TRACE(::testing::Message() << int(bits) << " bits, width " << width);
      auto file = dpx::encode(*img, SampleType::U16, ChannelLayout::Gray, EncodeOptions{.dpx_bits = bits == 10 ? 1 : 2});
      ASSERT_TRUE(file) << file.error().message();
      const std::uint64_t m = (1u << bits) - 1, stride = dpx::line_bytes(width, bits, 1);
      std::vector<std::uint16_t> line(width);
      for (std::uint32_t y = 0; y < height; ++y) {
        // The span runs on to the end of the file; the length of `line` tells how many samples to
        // unpack.
        ASSERT_TRUE(dpx::unpack_line(std::span(*file).subspan(2048 + y * stride), false, bits, 1, line));
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint64_t v = y * width + x;
          // This is v * m / 65535 rounded to nearest: 32768 at 10 bits gives 67108862 / 131070 =
          // 512. An exact half cannot occur, since 2 * v * m is even and 65535 is odd, so adding
          // 65534 rounds the same as adding 65535 would.
          ASSERT_EQ(line[x], (2 * v * m + 65534) / 131070) << "value " << v;
        }
      }
    }
  }
}

// ---- FITS ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> fits_file(const std::vector<std::string>& cards, const std::vector<std::uint8_t>& data) {
  // Lays out one header and its data as FITS needs them: 80-character cards, END, then both parts
  // filled up to 2880-byte blocks, the header with blanks and the data with zeros. Thirteen cards,
  // 1040 bytes, still take a full block. A card longer than 80 characters is cut, so callers must
  // split long values themselves.
  std::vector<std::uint8_t> b;
  for (std::string c : cards) {
    c.resize(80, ' ');
    b.insert(b.end(), c.begin(), c.end());
  }
  std::string end = "END";
  end.resize(80, ' ');
  b.insert(b.end(), end.begin(), end.end());
  b.resize((b.size() + 2879) / 2880 * 2880, ' ');
  b.insert(b.end(), data.begin(), data.end());
  b.resize((b.size() + 2879) / 2880 * 2880, 0);
  return b;
}

TEST(Fits, CardsAndLookups) {
  // The cards use rarer spellings: an integer written as 16.0, the exponent letter D, and a string
  // continued over three cards, whose closing & is dropped at each join. With BZERO 32768 the
  // signed samples -32768 and 32767 become 0 and 65535.
  const auto file = fits_file({"SIMPLE  =                    T", "BITPIX  =                 16.0", "NAXIS   =                    2",
                               "NAXIS1  =                    1", "NAXIS2  =                    2",
                               "BZERO   =              3.2768D4", "LONG    = 'abc&'", "CONTINUE  'def&'", "CONTINUE  'ghi'",
                               "HIERARCH ESO DET DIT = 1.5", "ROWORDER= 'TOP-DOWN'", "        just a note"},
                              {0x80, 0x00, 0x7F, 0xFF});
  auto h = fits::parse_header(file, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->header.int_value("BITPIX"), 16);
  EXPECT_EQ(h->header.float_value("BZERO"), 32768.0);
  EXPECT_EQ(h->header.find("LONG")->value.text, "abcdefghi");
  // A numeric lookup does not find the HIERARCH card, but its text is still kept in the metadata
  // below.
  EXPECT_EQ(h->header.float_value("ESO DET DIT"), std::nullopt);
  auto img = fits::decode(file, Limits{});
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->sample, SampleType::U16);
  std::uint16_t v[2];
  std::memcpy(v, img->pixels.data(), 4);
  EXPECT_EQ(v[0], 0);  // top-down: the first stored row stays on top
  EXPECT_EQ(v[1], 65535);
  // Cards that describe the data, such as BITPIX, BZERO and ROWORDER, do not come back as text.
  // The card with a blank keyword is kept as a comment without its leading blanks.
  const std::vector<std::pair<std::string, std::string>> text = {
      {"LONG", "abcdefghi"}, {"ESO DET DIT", "1.5"}, {"COMMENT", "just a note"}};
  EXPECT_EQ(img->metadata.text, text);
}

TEST(Fits, SampleTypesFollowTheData) {
  const std::vector<std::string> head = {"SIMPLE  =                    T", "NAXIS   =                    2",
                                         "NAXIS1  =                    2", "NAXIS2  =                    1"};
  // BITPIX is added after the axes, so these files also rely on cards being found by name and not
  // by position.
  auto with = [&](std::vector<std::string> extra, std::vector<std::uint8_t> data) {
    auto cards = head;
    cards.insert(cards.end(), extra.begin(), extra.end());
    return fits::decode(fits_file(cards, data), Limits{});
  };
  // The samples are -1 and 2, and no unsigned type can hold the first.
  auto negative = with({"BITPIX  =                   16"}, {0xFF, 0xFF, 0x00, 0x02});
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->sample, SampleType::F32);
  // The scaled values are 101 and 102. They would fit 8 bits, but an offset on 8-bit data widens
  // the picture to 16.
  auto offset = with({"BITPIX  =                    8", "BZERO   =                  100"}, {1, 2});
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->sample, SampleType::U16);
  // The first sample is 0x000186A0 = 100000, too large for 16 bits, so the picture becomes float.
  auto big = with({"BITPIX  =                   32"}, {0, 1, 0x86, 0xA0, 0, 0, 0, 0});
  ASSERT_TRUE(big);
  float f[2];
  std::memcpy(f, big->pixels.data(), 8);
  EXPECT_EQ(f[0], 1.0f);  // 100000 is the largest value and the divisor
  EXPECT_EQ(message(with({"BITPIX  =                   12"}, {})), "Fits: malformed data: invalid BITPIX 12");
  auto cube = fits::decode(fits_file({"SIMPLE  =                    T", "BITPIX  =                    8",
                                      "NAXIS   =                    3", "NAXIS1  =                    1",
                                      "NAXIS2  =                    1", "NAXIS3  =                    4"},
                                     {1, 2, 3, 4}),
                           Limits{});
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->layout, ChannelLayout::Gray);
  ASSERT_EQ(cube->warnings.size(), 1u);
  EXPECT_EQ(cube->warnings[0].message(), "only the first of 4 pages was imported");
}

TEST(Fits, HeadersWithoutAReadableImageAreRefused) {
  const std::string simple = "SIMPLE  =                    T", bitpix = "BITPIX  =                    8";
  const std::string naxis0 = "NAXIS   =                    0", naxis2 = "NAXIS   =                    2";
  const std::string n1 = "NAXIS1  =                    2", n2 = "NAXIS2  =                    2";
  // A primary HDU without an image followed by one extension with these cards.
  const auto with_extension = [&](std::vector<std::string> ext, std::vector<std::uint8_t> data = {}) {
    // Each part is filled to whole blocks by `fits_file`, so the extension's header starts on a
    // block boundary, where the reader looks for it.
    auto b = fits_file({simple, bitpix, naxis0}, {});
    const auto e = fits_file(ext, data);
    b.insert(b.end(), e.begin(), e.end());
    return b;
  };
  // A whole block of blanks after SIMPLE: the length is valid, and only the END card is absent.
  std::vector<std::uint8_t> unterminated(2880, ' ');
  std::memcpy(unterminated.data(), simple.data(), simple.size());
  auto truncated = fits_file({simple, bitpix, naxis2, n1, n2}, {1, 2, 3, 4});
  // Cutting to three bytes also removes the zeros that fill the block. With them in place the
  // missing sample would be read as 0 and go unnoticed.
  truncated.resize(2880 + 3);
  // Each file lacks one thing the reader needs. The last two differ only in ZIMAGE: a plain table
  // is passed over until no image is left, while a compressed picture gets its own message that
  // says how to unpack it.
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::string message;
  } cases[] = {
      {"no END card", unterminated, "Fits: malformed data: header ends before END"},
      {"no SIMPLE", fits_file({bitpix, naxis2, n1, n2}, {1, 2, 3, 4}),
       "Fits: malformed data: missing SIMPLE"},
      {"no NAXIS", fits_file({simple, bitpix}, {}), "Fits: malformed data: missing NAXIS"},
      {"NAXIS too large", fits_file({simple, bitpix, "NAXIS   =                 1000"}, {}),
       "Fits: malformed data: invalid NAXIS 1000"},
      {"an axis missing", fits_file({simple, bitpix, naxis2, n1}, {}),
       "Fits: malformed data: missing or negative NAXIS2"},
      {"no BITPIX", fits_file({simple, naxis2, n1, n2}, {1, 2, 3, 4}),
       "Fits: malformed data: missing BITPIX"},
      {"fewer data bytes than the axes need", truncated, "Fits: malformed data: truncated data"},
      {"no image anywhere", fits_file({simple, bitpix, naxis0}, {}),
       "Fits: malformed data: the file holds no image"},
      {"a table that is no image", with_extension({"XTENSION= 'BINTABLE'", bitpix, naxis0}),
       "Fits: malformed data: the file holds no image"},
      {"a tile-compressed image",
       with_extension({"XTENSION= 'BINTABLE'", bitpix, naxis0, "ZIMAGE  =                    T"}),
       "Fits: tile-compressed FITS (fpack) is not supported; decompress it with funpack first"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(fits::decode(c.file, Limits{})), c.message) << c.what;
  // An image extension after an empty primary is the image.
  auto image =
      fits::decode(with_extension({"XTENSION= 'IMAGE   '", bitpix, naxis2, n1, n2}, {1, 2, 3, 4}), Limits{});
  EXPECT_TRUE(image) << message(image);
}

TEST(Fits, WriterCardsAndRoundTrip) {
  // The writer picks the card form from the text itself: "M31" is quoted and filled to eight
  // characters, while "30.5" reads as a number and ends at column 30 without quotes.
  fits::Writer w;
  w.value("OBJECT", "M31");
  w.value("EXPTIME", "30.5");
  w.value("LONG", std::string(100, 'x'));
  const std::string cards(w.out.begin(), w.out.end());
  EXPECT_EQ(cards.substr(0, 80), std::string("OBJECT  = 'M31     '").append(60, ' '));
  EXPECT_EQ(cards.substr(80, 30), "EXPTIME =                 30.5");
  // The opening takes 11 columns and the & with its quote two, which leaves 67 of the 100
  // characters. The other 33 go on a CONTINUE card.
  EXPECT_EQ(cards.substr(160, 80), "LONG    = '" + std::string(67, 'x') + "&'");
  EXPECT_EQ(cards.substr(240, 47), "CONTINUE  '" + std::string(33, 'x') + "'  ");

  auto img = Image::from_u16(3, 2, ChannelLayout::Gray, std::vector<std::uint16_t>{0, 1, 2, 65535, 4, 5});
  ASSERT_TRUE(img);
  // The keys test what may pass into the header: a lower-case name must come back as it was, a
  // name with a colon and a long value turns into a comment, and NAXIS3, which belongs to the
  // image layout, must not disturb the 3 × 2 picture.
  img->metadata.text = {{"object", "M31"}, {"DPX:Creator", std::string(100, 'y')}, {"NAXIS3", "9"}};
  auto file = fits::encode(*img, SampleType::U16, ChannelLayout::Gray, true);
  ASSERT_TRUE(file);
  // One header block and one data block: the 12 bytes of samples are filled up to 2880.
  EXPECT_EQ(file->size(), 5760u);
  EXPECT_EQ(bytes::be16(file->data() + 2880), 0x7FFF);  // the bottom row first, 65535 less 32768
  auto back = fits::decode(*file, Limits{});
  ASSERT_TRUE(back) << back.error().message();
  // Equal pixels show that the row flip and the 32768 offset are both undone on reading.
  EXPECT_EQ(back->pixels, img->pixels);
  ASSERT_GE(back->metadata.text.size(), 2u);
  EXPECT_EQ(back->metadata.text[0], (std::pair<std::string, std::string>{"object", "M31"}));
  EXPECT_EQ(back->metadata.text[1].first, "COMMENT");
}

}  // namespace
}  // namespace ostrel::codecs
