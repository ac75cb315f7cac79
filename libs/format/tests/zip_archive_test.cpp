// The stored-only ZIP layer: the exact bytes the writer produces, what the reader accepts, and how
// it refuses hostile archives (declared sizes, truncation, bad CRCs, deflate bombs) before doing
// the work they ask for.

#include <sys/mman.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "ostrel/base/testing/processor_clock.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "peak_allocations.hpp"

using namespace ostrel::format;
using namespace ostrel::format::zip;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters alone, with no terminating zero, so the length of an entry equals the
// length of the literal: "{}" gives 2 bytes.
Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Little-endian, with no range check: at + 1 has to lie inside b.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  // The cast puts the whole OR into unsigned arithmetic, so a top byte of 0x80 or more does not
  // come out as a negative int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Lowest byte first, overwriting in place: 1000 (0x3E8) is stored as E8 03 00 00. The size of the
// vector does not change, so every other offset stays valid.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Builds a whole archive from name and data pairs, in the order given and with duplicates kept.
// The checks are EXPECT because ASSERT needs a function that returns void.
Bytes archive(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  ZipWriter w;
  for (auto [name, data] : entries) {
    // This copy ends with its turn of the loop, before finish() lays out the archive, so the
    // helper relies on add() needing the data no longer than the call.
    const Bytes d = bytes_of(data);
    EXPECT_TRUE(w.add(name, d));
  }
  auto out = std::move(w).finish();
  EXPECT_TRUE(out);
  return *out;
}

// Offsets of the records of an archive the writer made.
struct Layout {
  std::size_t end;
  std::size_t central;
};
// Holds only for an archive without a trailing comment, where the 22-byte end record is the very
// last thing; the directory offset is read from byte 16 of that record. For one entry "name"
// holding "data": 30 + 4 + 4 = 38 bytes come before the directory, its entry takes 46 + 4 = 50, so
// central is 38, end is 88 and the archive has 110 bytes.
Layout layout(const Bytes& a) {
  const std::size_t end = a.size() - 22;
  return {end, le32(a, end + 16)};
}

// An empty string means success, so comparing with an expected message also fails, readably, when
// the archive was wrongly accepted. The second overload does the same for the result of a read.
std::string error_of(const std::expected<ZipReader, FormatError>& r) {
  return r ? "" : r.error().message();
}
std::string error_of(const std::expected<Bytes, FormatError>& r) {
  return r ? "" : r.error().message();
}

// The negative window size makes zlib leave out its own header and trailer, which is the bare form
// a ZIP entry of method 8 holds; with a positive one the reader would meet two header bytes it
// does not expect.
Bytes raw_deflate(const Bytes& in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // Sized for the worst case, so that one deflate() call with Z_FINISH can take all the input and
  // reach Z_STREAM_END; the surplus is cut off afterwards by total_out.
  Bytes out(deflateBound(&zs, in.size()));
  // zlib may declare next_in without const, but deflate() only reads through it.
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Little-endian fields appended in order.
struct Fields {
  // A reference, so hand_archive() can insert the entry's data into the same vector between two
  // chains of calls, and the next field lands right after it.
  Bytes& out;
  Fields& u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Fields& u32(std::uint32_t v) {
    // Low half first, which keeps the whole value little-endian: 0x04034B50 becomes 50 4B 03 04.
    return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
  }
  Fields& raw(std::string_view b) {
    out.insert(out.end(), b.begin(), b.end());
    return *this;
  }
};

// A one-entry archive by hand, with whatever method, sizes and CRC the test wants.
Bytes hand_archive(std::string_view name, const Bytes& data, std::uint16_t method, std::uint32_t crc,
                   std::uint32_t compressed, std::uint32_t uncompressed, std::uint16_t flags = 0x0800) {
  // Nothing here compares the sizes, method and CRC with the data: they go into both headers as
  // passed, so a test can make them lie. Only the directory's offset and length and the name
  // length are measured, which keeps the archive well enough formed for the reader to get as far
  // as the lie.
  Bytes a;
  Fields f{a};
  const auto name_len = static_cast<std::uint16_t>(name.size());
  f.u32(0x04034B50).u16(20).u16(flags).u16(method).u16(0).u16(33).u32(crc).u32(compressed).u32(uncompressed);
  f.u16(name_len).u16(0).raw(name);
  a.insert(a.end(), data.begin(), data.end());
  // Taken after the data really appended, not computed from `compressed`, so the end record points
  // at the directory even when the declared size is false.
  const auto cd = static_cast<std::uint32_t>(a.size());
  f.u32(0x02014B50).u16(20).u16(20).u16(flags).u16(method).u16(0).u16(33).u32(crc).u32(compressed);
  // The last number before the name is the offset of the local header, 0 because the only entry
  // starts the archive.
  f.u32(uncompressed).u16(name_len).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).raw(name);
  const auto cd_size = static_cast<std::uint32_t>(a.size()) - cd;
  f.u32(0x06054B50).u16(0).u16(0).u16(1).u16(1).u32(cd_size).u32(cd).u16(0);
  return a;
}

}  // namespace

TEST(ZipWriter, WritesTheStoredLayoutByteForByte) {
  const Bytes a = archive({{"manifest.json", "{}"}, {"tiles/ab.zst", "xyz"}});
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{0x50, 0x4B, 0x03, 0x04}));
  EXPECT_EQ(le16(a, 4), 20);
  EXPECT_EQ(le16(a, 6), 0x0800);
  EXPECT_EQ(le16(a, 8), 0);
  EXPECT_EQ(le16(a, 10), 0);
  // The date field packs the month above five bits of day, so 33 is 1 << 5 | 1, the first of
  // January in the format's first year. Being constant, it keeps the bytes independent of when the
  // archive was written.
  EXPECT_EQ(le16(a, 12), 33);
  EXPECT_EQ(le32(a, 14), crc32(0, reinterpret_cast<const Bytef*>("{}"), 2));
  // Compressed and uncompressed size are the same because the data is stored as it is.
  EXPECT_EQ(le32(a, 18), 2u);
  EXPECT_EQ(le32(a, 22), 2u);
  EXPECT_EQ(le16(a, 26), 13);
  EXPECT_EQ(le16(a, 28), 0);
  EXPECT_EQ(std::string(a.begin() + 30, a.begin() + 43), "manifest.json");
  EXPECT_EQ(std::string(a.begin() + 43, a.begin() + 45), "{}");
  // 30 bytes of header, 13 of name and 2 of data put the second entry at 45.
  const std::size_t second = 45;
  EXPECT_EQ(le16(a, second + 12), 33);

  const auto [end, central] = layout(a);
  // The second entry takes 30 + 12 + 3 bytes, so the directory starts at 90; its first record is
  // 46 + 13 bytes long, which puts the next at 149 and the end record at 207.
  EXPECT_EQ(central, second + 30 + 12 + 3);
  EXPECT_EQ(le32(a, central), 0x02014B50u);
  EXPECT_EQ(le16(a, central + 4), 20);
  EXPECT_EQ(le16(a, central + 14), 33);
  // Each directory record leads back to its local header: 0 for the first entry, 45 for the
  // second.
  EXPECT_EQ(le32(a, central + 42), 0u);
  const std::size_t central2 = central + 46 + 13;
  EXPECT_EQ(le16(a, central2 + 14), 33);
  EXPECT_EQ(le32(a, central2 + 42), second);
  EXPECT_EQ(le32(a, end), 0x06054B50u);
  EXPECT_EQ(le16(a, end + 8), 2);
  EXPECT_EQ(le16(a, end + 10), 2);
  EXPECT_EQ(le32(a, end + 12), end - central);
  // No archive comment, which is what layout() depends on to find the end record.
  EXPECT_EQ(le16(a, end + 20), 0);
}

TEST(ZipReader, ReadsBackWhatTheWriterWrote) {
  Bytes big(100'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ZipWriter w;
  ASSERT_TRUE(w.add("manifest.json", bytes_of("{\"a\":1}")));
  ASSERT_TRUE(w.add("empty", {}));
  ASSERT_TRUE(w.add("blobs/big.zst", big));
  auto a = std::move(w).finish();
  ASSERT_TRUE(a);
  auto r = ZipReader::open(*a);
  ASSERT_TRUE(r) << error_of(r);
  ASSERT_EQ(r->entries().size(), 3u);
  EXPECT_EQ(r->entries()[2].name, "blobs/big.zst");
  // The bound is inclusive: an entry of exactly 100000 bytes passes a limit of 100000, and an
  // empty one passes a limit of 0.
  EXPECT_EQ(r->read_by_name("blobs/big.zst", 100'000).value(), big);
  EXPECT_EQ(r->read_by_name("empty", 0).value(), Bytes{});
  EXPECT_EQ(r->read_by_name("manifest.json", 1 << 20).value(), bytes_of("{\"a\":1}"));
  // Names are matched with their case, so a capital letter makes it another entry.
  EXPECT_EQ(r->find("Manifest.json"), nullptr);
  EXPECT_EQ(error_of(r->read_by_name("thumb.png", 10)), "corrupt .ostrel document: missing `thumb.png`");
}

TEST(ZipReader, TheFirstEntryOfANameWins) {
  const Bytes a = archive({{"x", "first"}, {"y", "other"}, {"x", "second"}});
  auto r = ZipReader::open(a);
  ASSERT_TRUE(r);
  // Both entries called "x" stay in the list; only the lookup by name settles on the earlier one.
  EXPECT_EQ(r->entries().size(), 3u);
  EXPECT_EQ(r->read_by_name("x", 100).value(), bytes_of("first"));
}

TEST(ZipReader, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  // The literals are split because a hex escape takes in every hex digit after it: "\xFFb" would
  // be read as one overlong escape. The stray FF gives one replacement character, and E2 82, a
  // three-byte sequence without its last byte, gives one for both bytes together.
  const Bytes a =
      archive({{"a\xFF"
                "b\xE2\x82",
                "1"}});
  auto r = ZipReader::open(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries()[0].name,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(ZipReader, FindsTheEndRecordBehindAComment) {
  const Bytes base = archive({{"a", "1"}});
  Bytes longest = base;
  // The length field in the end record still says 0, so what is tested is how far back the search
  // goes: 22 + 65535 = 65557 bytes from the end. One more byte, as in too_far, moves the record's
  // start out of that range.
  longest.resize(base.size() + 65'535, 'c');
  EXPECT_TRUE(ZipReader::open(longest)) << "a comment of 65535 bytes";
  Bytes too_far = base;
  too_far.resize(base.size() + 65'536, 'c');
  EXPECT_EQ(error_of(ZipReader::open(too_far)),
            "corrupt .ostrel document: zip end-of-central-directory not found");
}

TEST(ZipReader, RefusesBrokenDirectoriesAtOpen) {
  // The 110-byte archive worked out at layout(): directory at 38, end record at 88.
  const Bytes good = archive({{"name", "data"}});
  const auto [end, central] = layout(good);
  // Each case upsets one thing, so that the check meant for it is the one that answers. 21 bytes
  // is one short of an end record, while half the archive, 55 bytes, is long enough and yet holds
  // none. A directory of 1000 bytes from 38 runs past 88. A count of 2 finds the 50 bytes used up
  // after one entry. An extra field of 1 byte makes that entry 46 + 4 + 1 = 51 bytes in a
  // directory of 50.
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* error;
  } cases[] = {
      {"too short", [](Bytes& a) { a.resize(21); }, "corrupt .ostrel document: not a zip archive (too short)"},
      {"no end record", [&](Bytes& a) { a[end] = 0; },
       "corrupt .ostrel document: zip end-of-central-directory not found"},
      {"cut in half", [](Bytes& a) { a.resize(a.size() / 2); },
       "corrupt .ostrel document: zip end-of-central-directory not found"},
      {"directory past the end record", [&](Bytes& a) { set32(a, end + 12, 1000); },
       "corrupt .ostrel document: zip central directory out of range"},
      {"more entries than the directory holds", [&](Bytes& a) { set16(a, end + 10, 2); },
       "corrupt .ostrel document: truncated zip central directory entry"},
      {"bad directory signature", [&](Bytes& a) { a[central] = 'Q'; },
       "corrupt .ostrel document: bad zip central directory entry"},
      {"name past the directory", [&](Bytes& a) { set16(a, central + 28, 200); },
       "corrupt .ostrel document: zip entry name out of range"},
      {"extra field past the directory", [&](Bytes& a) { set16(a, central + 30, 1); },
       "corrupt .ostrel document: zip central directory entry out of range"},
      {"encrypted", [&](Bytes& a) { set16(a, central + 8, 0x0801); },
       "unsupported .ostrel feature: encrypted zip entries"},
      {"local header outside the file", [&](Bytes& a) { set32(a, central + 42, 0xFFFFFF00u); },
       "corrupt .ostrel document: truncated zip"},
      {"bad local header", [&](Bytes& a) { a[0] = 'Q'; }, "corrupt .ostrel document: bad zip local header"},
      {"data past the archive", [&](Bytes& a) { set32(a, central + 20, 0xFFFFFFFFu); },
       "corrupt .ostrel document: zip entry `name` out of range"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that damage does not add up.
    Bytes a = good;
    c.damage(a);
    EXPECT_EQ(error_of(ZipReader::open(a)), c.error) << c.what;
    // Local headers read from the file rather than the mapping are refused alike.
    const ZipReader::ReadAt from_file = [&](std::uint64_t at, std::span<std::uint8_t> into) {
      // Copies without a range check of its own, so open() must have compared the offset with the
      // archive's size before it asks: the case with offset 0xFFFFFF00 would otherwise read far
      // outside the 110 bytes.
      std::memcpy(into.data(), a.data() + at, into.size());
      return true;
    };
    EXPECT_EQ(error_of(ZipReader::open(a, from_file)), c.error) << c.what << " read from the file";
  }
}

TEST(ZipReader, ReadsLocalHeadersThroughTheCallerWhenGiven) {
  const Bytes good = archive({{"a", "first"}, {"bb", "second"}});
  const auto plain = ZipReader::open(good);
  ASSERT_TRUE(plain);
  // The archive seen in place has its local headers wiped: only the reader's copy holds them.
  Bytes wiped = good;
  std::vector<std::uint64_t> asked;
  for (const Entry& e : plain->entries()) {
    // Steps back from the data over the name and the fixed header: for "bb" the data is at 68, so
    // its header is at 68 - 30 - 2 = 36. This needs names in plain ASCII, since one shown with
    // replacement characters would differ in length from its stored bytes.
    const std::size_t header = e.data_offset - 30 - e.name.size();  // the writer adds no extra field
    std::fill_n(wiped.begin() + static_cast<std::ptrdiff_t>(header), 30, 0);
  }
  const ZipReader::ReadAt from_file = [&](std::uint64_t at, std::span<std::uint8_t> into) {
    asked.push_back(at);
    std::memcpy(into.data(), good.data() + at, into.size());
    return true;
  };
  const auto read = ZipReader::open(wiped, from_file);
  ASSERT_TRUE(read) << error_of(read);
  // Equal entries include equal data offsets, which open() could only confirm from headers it got
  // through the callback.
  EXPECT_EQ(read->entries(), plain->entries());
  // One request per entry, so a caller backed by a file pays one read for each local header.
  EXPECT_EQ(asked.size(), 2u);
  // The counter-check: without the callback the wiped headers are really what open() looks at.
  EXPECT_EQ(error_of(ZipReader::open(wiped)), "corrupt .ostrel document: bad zip local header");
  // A reader that cannot deliver (the file became shorter) refuses the archive as truncated.
  EXPECT_EQ(error_of(ZipReader::open(good, [](std::uint64_t, std::span<std::uint8_t>) { return false; })),
            "corrupt .ostrel document: truncated zip");
}

TEST(ZipReader, RefusesDeclaredSizesBeyondTheBoundBeforeReading) {
  // The entry claims 4 GiB - 1 of data; nothing of it is read or reserved.
  Bytes a = hand_archive("huge", bytes_of("tiny"), 0, 0, 4, 0xFFFFFFFFu);
  auto r = ZipReader::open(a);
  ASSERT_TRUE(r);
  const auto started = ostrel::test_support::ProcessorClock::now();
  EXPECT_EQ(error_of(r->read_by_name("huge", 1'000'000)),
            "limit exceeded: zip entry `huge` is 4294967295 bytes (max 1000000)");
  EXPECT_LT(ostrel::test_support::ProcessorClock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(r->find("huge")->uncompressed_size, 0xFFFFFFFFu);
}

TEST(ZipReader, ChecksSizesAndCrcOfWhatItReads) {
  const Bytes data = bytes_of("payload");
  const std::uint32_t crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
  // All three archives open without error, because these faults show only when the entry is read.
  // The sizes 7 and 6 cannot both be true of stored data, crc ^ 1 is wrong in a single bit, and
  // method 12 is neither stored nor deflated.
  const struct {
    const char* what;
    Bytes archive;
    const char* error;
  } cases[] = {
      {"stored sizes differ", hand_archive("e", data, 0, crc, 7, 6),
       "corrupt .ostrel document: zip entry `e` has wrong size"},
      {"bad crc", hand_archive("e", data, 0, crc ^ 1, 7, 7),
       "corrupt .ostrel document: zip entry `e` failed its CRC check"},
      {"unknown method", hand_archive("e", data, 12, crc, 7, 7),
       "unsupported .ostrel feature: zip compression method 12 for `e`"},
  };
  for (const auto& c : cases) {
    auto r = ZipReader::open(c.archive);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(error_of(r->read_by_name("e", 100)), c.error) << c.what;
    // A failed read leaves the reader usable.
    EXPECT_EQ(r->find("e")->name, "e");
  }
}

TEST(ZipReader, InflatesDeflatedEntries) {
  Bytes text;
  // The phrase is 14 characters long, so it repeats and packs well below 5000 bytes.
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<std::uint8_t>("layered image "[i % 14]));
  const Bytes packed = raw_deflate(text);
  const std::uint32_t crc = crc32(0, text.data(), static_cast<uInt>(text.size()));
  const auto sz = static_cast<std::uint32_t>(packed.size());
  auto good = hand_archive("stack.xml", packed, 8, crc, sz, 5000);
  auto r = ZipReader::open(good);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->read_by_name("stack.xml", 5000).value(), text);

  // Output beyond the declared size is cut one byte past the bound.
  auto lying = hand_archive("stack.xml", packed, 8, crc, sz, 100);
  // The CRC given is that of the full 5000 bytes, but the size is what gets reported: the output
  // is already too long for the declared 100.
  EXPECT_EQ(error_of(ZipReader::open(lying)->read_by_name("stack.xml", 100)),
            "corrupt .ostrel document: zip entry `stack.xml` has wrong size");

  // The declared compressed size is that of the cut stream, so open() finds nothing out of range
  // and it is the inflating that runs out of input.
  Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
  auto truncated = hand_archive("stack.xml", cut, 8, crc, static_cast<std::uint32_t>(cut.size()), 5000);
  EXPECT_EQ(error_of(ZipReader::open(truncated)->read_by_name("stack.xml", 5000)),
            "corrupt .ostrel document: zip entry `stack.xml`: unexpected end of deflate stream");

  // The first three bits are all set: a last block of type 3, which deflate reserves, so decoding
  // fails at once.
  Bytes garbage = {0xFF, 0xFF, 0xFF, 0xFF};
  auto bad = hand_archive("stack.xml", garbage, 8, crc, 4, 5000);
  const std::string e = error_of(ZipReader::open(bad)->read_by_name("stack.xml", 5000));
  // Only the beginning is compared, leaving the wording of the decoder's own reason open.
  EXPECT_TRUE(e.starts_with("corrupt .ostrel document: zip entry `stack.xml`: ")) << e;
}

TEST(ZipReader, StopsADeflateBombAtTheBound) {
  // 64 MiB of zeros in 64 KiB of deflate, declared as 1 MiB.
  const Bytes zeros(64u << 20);
  const Bytes bomb = raw_deflate(zeros);
  ASSERT_LT(bomb.size(), 1u << 20);
  // The declared size equals the bound passed below, so the check made before reading lets the
  // entry through and only a limit kept while inflating can stop it. The CRC of 0 does not come
  // into play, as the size is refused first.
  auto a = hand_archive("bomb", bomb, 8, 0, static_cast<std::uint32_t>(bomb.size()), 1u << 20);
  auto r = ZipReader::open(a);
  ASSERT_TRUE(r);
  const auto started = ostrel::test_support::ProcessorClock::now();
  EXPECT_EQ(error_of(r->read_by_name("bomb", 1u << 20)),
            "corrupt .ostrel document: zip entry `bomb` has wrong size");
  EXPECT_LT(ostrel::test_support::ProcessorClock::now() - started, std::chrono::seconds(2));
}

TEST(ZipReader, AnEntryDeclaredSmallInflatesNoFurtherThanItsDeclaredSize) {
  // Declared as 100 bytes, read under a bound of 256 MiB: the stream stops at byte 101, whatever it
  // would go on to hold, and nothing is allocated for the rest.
  const Bytes zeros(16u << 20);
  const Bytes bomb = raw_deflate(zeros);
  // The CRC matches the first 100 zeros on purpose: a reader that stopped at 100 bytes and looked
  // no further would find size and checksum right and accept the entry. Only asking for byte 101
  // shows that the stream goes on.
  const std::uint32_t crc = crc32(0, zeros.data(), 100);
  auto a = hand_archive("bomb", bomb, 8, crc, static_cast<std::uint32_t>(bomb.size()), 100);
  auto r = ZipReader::open(a);
  ASSERT_TRUE(r);
  std::string error;
  const std::uint64_t peak =
      bundle_test::peak_allocated_during([&] { error = error_of(r->read_by_name("bomb", 256u << 20)); });
  EXPECT_EQ(error, "corrupt .ostrel document: zip entry `bomb` has wrong size");
  // 64 KiB is far below both the 16 MiB the stream holds and the 256 MiB allowed, so the buffer
  // can have been sized by neither.
  EXPECT_LT(peak, 64u << 10);

  // Exactly the declared size reads back, its last byte decided without growing the buffer.
  auto exact =
      hand_archive("zeros", bomb, 8, crc32(0, zeros.data(), static_cast<uInt>(zeros.size())),
                   static_cast<std::uint32_t>(bomb.size()), static_cast<std::uint32_t>(zeros.size()));
  // Declared outside the measured call so that the data outlives it for the comparison; value() on
  // a temporary result moves the buffer out, so no second 16 MiB is counted.
  Bytes back;
  const std::uint64_t whole = bundle_test::peak_allocated_during(
      [&] { back = ZipReader::open(exact)->read_by_name("zeros", 256u << 20).value(); });
  EXPECT_EQ(back, zeros);
  // Room for the data once, plus 64 KiB. Growing the buffer to look for one byte too many would
  // hold the old and the new block together and go over this.
  EXPECT_LT(whole, zeros.size() + (64u << 10));
}

TEST(ZipWriter, HoldsAtMost65535Entries) {
  ZipWriter w;
  // The end record counts entries in 16 bits, and 65535 is the most they hold. The names run from
  // "0" to "65534", and the data is empty to keep the archive small.
  for (int i = 0; i < 65'535; ++i) ASSERT_TRUE(w.add(std::to_string(i), {}));
  auto refused = w.add("one more", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "unsupported .ostrel feature: more than 65535 zip entries (ZIP64 not supported)");
  auto a = std::move(w).finish();
  ASSERT_TRUE(a);
  auto r = ZipReader::open(*a);
  ASSERT_TRUE(r);
  // The refused entry has left no trace: the count and the last accepted name are as they were
  // before it.
  EXPECT_EQ(r->entries().size(), 65'535u);
  EXPECT_EQ(r->read_by_name("65534", 0).value(), Bytes{});
  EXPECT_EQ(r->find("one more"), nullptr);
}

TEST(ZipWriter, RefusesEntriesOf4GiBAndLeavesTheArchiveUsable) {
  // Mapped but never touched: the size check comes before the data is read.
  const std::size_t size = std::size_t{1} << 32;
  // Without reserved memory and with no page touched, the mapping costs address space only; where
  // even that is limited the test is skipped, not failed.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GiB of address space";
  ZipWriter w;
  ASSERT_TRUE(w.add("a", bytes_of("1")));
  // The mapping is released before the result is checked, because a failing ASSERT returns from
  // the test at once. finish() runs after that, so the refused entry must not have left a
  // reference to these bytes in the writer.
  auto refused = w.add("big", std::span(static_cast<const std::uint8_t*>(p), size));
  ::munmap(p, size);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported .ostrel feature: zip entry over 4 GiB");
  auto a = std::move(w).finish();
  ASSERT_TRUE(a);
  // Just "a" remains: the refusal neither added a partial entry nor spoiled the earlier one.
  EXPECT_EQ(ZipReader::open(*a)->entries().size(), 1u);
}
