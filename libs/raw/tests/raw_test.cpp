// The structure reader on crafted directories, the identification on crafted headers and on the
// sample raw files, and the decode budget.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/raw/identify.hpp"
#include "ostrel/raw/tiff.hpp"

namespace ostrel::raw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A little-endian classic TIFF put together entry by entry; values of more than four bytes go to
// the end of the file.
struct Builder {
  // The header says little-endian, signature 42 and first directory at byte 8, which is where
  // build() puts it.
  Bytes out{0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0};
  // The value holds bytes already in file order. The count is in units of the type, not bytes, and
  // is written unchecked, so a test can make the two disagree.
  struct Field {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;
  };
  std::vector<std::vector<Field>> ifds;

  Builder& ifd() {
    ifds.emplace_back();
    return *this;
  }
  // Adds to the newest directory, so ifd() must come first: back() on an empty list is undefined.
  // Entries keep the order of the calls and are not sorted by tag.
  Builder& field(std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes value) {
    ifds.back().push_back({tag, type, count, std::move(value)});
    return *this;
  }
  Builder& shorts(std::uint16_t tag, std::uint16_t v) { return field(tag, 3, 1, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); }
  // The count includes the terminating zero: "Canon" is stored as six bytes and so goes to the end
  // of the file.
  Builder& ascii(std::uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return field(tag, 2, static_cast<std::uint32_t>(v.size()), v);
  }
  // Overwrites four existing bytes, low byte first. It is static so that a test can also patch a
  // finished file.
  static void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  Bytes build() const {
    Bytes b = out;
    // Directories first, chained; their large values after all of them.
    std::size_t size = 8;
    // A directory is a two-byte count, 12 bytes per entry and a four-byte link, so one entry makes
    // 18 bytes. Sizing them all first keeps their places fixed while large values are appended.
    for (const auto& d : ifds) size += 2 + 12 * d.size() + 4;
    b.resize(size);
    std::size_t at = 8;
    for (std::size_t i = 0; i < ifds.size(); ++i) {
      const auto& d = ifds[i];
      // One byte of the count is filled in, which limits a directory to 255 entries.
      b[at] = static_cast<std::uint8_t>(d.size());
      b[at + 1] = 0;
      std::size_t e = at + 2;
      for (const Field& f : d) {
        b[e] = static_cast<std::uint8_t>(f.tag);
        b[e + 1] = static_cast<std::uint8_t>(f.tag >> 8);
        b[e + 2] = static_cast<std::uint8_t>(f.type);
        b[e + 3] = 0;
        put32(b, e + 4, f.count);
        // A short value sits at the start of the four-byte field and the rest stays zero from the
        // resize: the short 1 becomes 01 00 00 00.
        if (f.value.size() <= 4) {
          std::memcpy(b.data() + e + 8, f.value.data(), f.value.size());
        } else {
          // The offset is the buffer's size before the append, so it must be written before the
          // insert below.
          put32(b, e + 8, static_cast<std::uint32_t>(b.size()));
          b.insert(b.end(), f.value.begin(), f.value.end());
        }
        e += 12;
      }
      // After the loop e is at the link field, and the next directory starts right behind it. With
      // one entry each, directories lie at 8, 26 and 44, and the last link is 0.
      const std::size_t next = i + 1 < ifds.size() ? e + 4 : 0;
      put32(b, e, static_cast<std::uint32_t>(next));
      at = e + 4;
    }
    return b;
  }
};

TEST(RawTiff, ReadsDirectoriesDefensively) {
  // Entry counts of 0 and 4097 are refused, 4096 is read (only the entries that fit).
  for (std::uint16_t n : {0, 4097, 4096}) {
    Bytes b = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    // Leaves room for three zeroed entries, so a directory that claims 4096 yields 3.
    b.resize(10 + 12 * 3, 0);
    const auto t = tiff::Tiff::parse(b);
    ASSERT_TRUE(t);
    const auto ifd = t->ifd_at(8);
    EXPECT_EQ(ifd.has_value(), n == 4096) << n;
    if (ifd) {
      EXPECT_EQ(ifd->entries.size(), 3u);
    }
  }
  // A value that needs an offset whose field is cut off makes the whole directory absent.
  Bytes cut = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 20, 0, 0, 0, 0x10};
  // The entry would fill bytes 10 to 21 but the file has 19. Its 20 characters need an offset, of
  // which one byte is left. The header is whole, so parse succeeds and ifd_at refuses.
  EXPECT_FALSE(tiff::Tiff::parse(cut)->ifd_at(8));
  // Too short or a wrong signature does not open.
  EXPECT_FALSE(tiff::Tiff::parse(Bytes{0x49, 0x49, 0x2A, 0x00, 8, 0, 0}));
  // Here and in the next line the signature's low byte is right and its high byte wrong, so both
  // have to be compared.
  EXPECT_FALSE(tiff::Tiff::parse(Bytes{0x49, 0x49, 0x2A, 0x01, 8, 0, 0, 0}));
  EXPECT_FALSE(tiff::Tiff::parse(Bytes{'M', 'M', 'O', '*', 8, 0, 0, 0}));
}

TEST(RawTiff, ValuesOfEveryKind) {
  const Bytes b = Builder()
                      .ifd()
                      .field(1, 8, 1, {0xFF, 0xFF})                      // SSHORT −1
                      .field(2, 5, 1, {1, 0, 0, 0, 0, 0, 0, 0})          // RATIONAL 1/0
                      .field(3, 11, 1, {0, 0, 0xC0, 0x7F})               // FLOAT NaN
                      .field(4, 10, 1, {0xFE, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0})  // SRATIONAL −2/4
                      .ascii(271, "  Canon\0\0")
                      .field(6, 16, 1, {1, 2, 3, 4})
                      .build();
  const auto t = tiff::Tiff::parse(b);
  ASSERT_TRUE(t);
  const auto ifd = t->ifd_at(8);
  ASSERT_TRUE(ifd);
  // A negative value is refused as unsigned instead of turning into 65535, while the float reading
  // keeps −1. The zero denominator and the NaN below likewise give no value.
  EXPECT_FALSE(t->uint(*ifd->entry(1), 0));
  EXPECT_EQ(t->float_at(*ifd->entry(1), 0), -1.0);
  EXPECT_FALSE(t->float_at(*ifd->entry(2), 0));
  EXPECT_TRUE(t->tag_floats(*ifd, 3).empty());
  EXPECT_EQ(t->float_at(*ifd->entry(4), 0), -0.5);
  EXPECT_EQ(t->tag_ascii(*ifd, 271), "Canon");
  // Type 16 is not a classic TIFF type. The entry is still found, but it has no number and its raw
  // bytes are present and empty.
  EXPECT_FALSE(t->uint(*ifd->entry(6), 0));
  EXPECT_TRUE(t->raw(*ifd->entry(6))->empty());
  // A count far beyond the bytes gives an empty list at once.
  const tiff::Entry huge{8, 1'000'000, 7, 3};
  EXPECT_TRUE(t->uints(huge).empty());
  EXPECT_EQ(t->uint(huge, 0), 6u);  // the first value, the entry count of the directory, still reads
}

TEST(RawTiff, WalkVisitsEachDirectoryOnceInPreOrder) {
  // Three chained directories whose last points back at the first.
  Bytes b = Builder().ifd().shorts(256, 1).ifd().shorts(256, 2).ifd().shorts(256, 3).build();
  // Each directory takes 18 bytes, so 8 + 54 − 4 = 58 is the third one's link. Pointing it at 8
  // closes a loop, which a walk that keeps no record of visited offsets would follow forever.
  Builder::put32(b, 8 + 3 * 18 - 4, 8);
  const auto ifds = tiff::Tiff::parse(b)->all_ifds();
  ASSERT_EQ(ifds.size(), 3u);
  EXPECT_EQ(ifds[0].offset, 8u);
  EXPECT_EQ(ifds[2].offset, 8u + 2 * 18);
}

TEST(RawIdentify, Headers) {
  const Bytes plain = Builder().ifd().shorts(262, 2).ascii(271, "NIKON").build();
  // The version tag 50706 must win over the Nikon make. In the next file the make and the colour
  // filter value 32803 lie in different directories, so both have to be searched.
  const Bytes dng = Builder().ifd().ascii(271, "NIKON CORPORATION").field(50706, 1, 4, {1, 4, 0, 0}).build();
  const Bytes nef = Builder().ifd().ascii(271, "Nikon").ifd().shorts(262, 32803).build();
  const Bytes canon_then_sony = Builder().ifd().ascii(271, "Canon").shorts(262, 32803).ifd().ascii(271, "SONY").build();
  const Bytes no_make = Builder().ifd().shorts(262, 34892).build();
  // Canon is the first Make here too, yet Arw is expected: the Sony directory carries tag 28672
  // and no directory has a colour filter value.
  const Bytes sony = Builder().ifd().ascii(271, "Canon").ifd().ascii(271, "SONY").shorts(28672, 1).build();
  // The directory offset 16 is past the end of these 11 bytes, so the header alone must decide.
  // Byte 10 is the version that the copy below changes to 1.
  Bytes cr2 = {0x49, 0x49, 0x2A, 0x00, 16, 0, 0, 0, 'C', 'R', 2};
  Bytes cr2_v1 = cr2;
  cr2_v1[10] = 1;
  // The box claims 24 bytes but 12 are present, which is enough to reach the brand.
  Bytes cr3 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '};
  std::string raf = "FUJIFILMCCD-RAW";
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<RawKind> want;
  };
  const Case cases[] = {
      {"plain TIFF", plain, std::nullopt},
      {"DNG first", dng, RawKind::Dng},
      {"CFA Nikon", nef, RawKind::Nef},
      {"first Make counts", canon_then_sony, RawKind::TiffEp},
      {"no Make", no_make, RawKind::TiffEp},
      {"Sony without CFA", sony, RawKind::Arw},
      {"CR2", cr2, RawKind::Cr2},
      {"CR2 version 1", cr2_v1, std::nullopt},
      {"CR3", cr3, RawKind::Cr3},
      {"RAF", Bytes(raf.begin(), raf.end()), RawKind::Raf},
      {"RAF one short", Bytes(raf.begin(), raf.end() - 1), std::nullopt},
      {"RW2", {0x49, 0x49, 0x55, 0x00, 8, 0, 0, 0}, RawKind::Rw2},
      {"ORF", {'I', 'I', 'R', 'O', 8, 0, 0, 0}, RawKind::Orf},
      {"short", {0x49, 0x49, 0x2A}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(identify(c.bytes), c.want) << c.name;
}

TEST(RawIdentify, SampleFiles) {
  const std::filesystem::path dir = ostrel::sample_files::sample_path("raw");
  const std::pair<const char*, RawKind> files[] = {
      {"canon_eos_6d_lossy.dng", RawKind::Dng},         {"exiftool_CanonRaw_stripped.cr2", RawKind::Cr2},
      {"exiftool_CanonRaw_stripped.cr3", RawKind::Cr3}, {"exiftool_DNG_stripped.dng", RawKind::Dng},
      {"exiftool_FujiFilm_stripped.raf", RawKind::Raf}, {"exiftool_Nikon_stripped.nef", RawKind::Nef},
      {"exiftool_Panasonic_stripped.rw2", RawKind::Rw2},
  };
  for (const auto& [name, kind] : files) {
    std::ifstream in(ostrel::sample_files::sample_path(dir / name), std::ios::binary);
    // Stream buffer iterators keep bytes that look like whitespace, which formatted reading would
    // skip.
    const Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(identify(b), kind) << name;
  }
}

TEST(RawLimits, FirstBrokenLimitInOrder) {
  const Limits limits;
  EXPECT_EQ(limits.check(0, 10, 2).error().message(), "malformed camera raw: zero-sized image 0x10");
  // 300000 × 200 is well under the pixel limit, so the width alone is at fault.
  EXPECT_EQ(limits.check(300000, 200, 2).error().message(),
            "camera raw exceeds limits: dimensions 300000x200 exceed 262144x262144");
  // Both sides equal the dimension limit and pass it. Their product, 2 to the 36th, must be
  // computed in more than 32 bits to be caught.
  EXPECT_EQ(limits.check(262144, 262144, 2).error().message(),
            "camera raw exceeds limits: 68719476736 pixels exceed 1073741824");
  // 32768 × 32768 is exactly the pixel limit and passes, so the 16 bytes per pixel break the last
  // limit.
  EXPECT_EQ(limits.check(32768, 32768, 16).error().message(),
            "camera raw exceeds limits: 17179869184 bytes exceed 8589934592");
  EXPECT_TRUE(limits.check(4000, 3000, 2));
  EXPECT_EQ(RawError::not_raw().message(), "not a camera raw file");
}

}  // namespace
}  // namespace ostrel::raw
