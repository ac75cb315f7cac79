/*
 * Checks the container reader against files that the fixture builds in memory and the tests then
 * patch at fixed offsets. `open_error` and `read_error` turn an outcome into its message, empty on
 * success, so a case can compare the full text. The patches rely on the fixture's layout: a
 * 68-byte header with the newest table's position at byte 16, then data blocks behind a four-byte
 * tag, then the table. A change to that layout has to be followed in the offsets here.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "ostrel/affinity/container.hpp"

namespace ostrel::affinity {
namespace {

using container::Archive;
using fixture::Buf;
using fixture::Compression;
using fixture::Container;

std::string open_error(const Buf& b) {
  auto a = Archive::open(b, {});
  return a ? "" : a.error().display();
}

// A failure to open comes back in the same form as a failure to read, so the message alone tells
// them apart.
std::string read_error(const Buf& b, const std::string& name, const ReadLimits& limits = {}) {
  auto a = Archive::open(b, limits);
  if (!a) return a.error().display();
  auto r = a->read(name);
  return r ? "" : r.error().display();
}

Buf with_entry(fixture::Entry e) {
  Container c;
  c.entries.push_back(std::move(e));
  return c.bytes();
}

TEST(Container, HeaderChecksInOrder) {
  Buf good;
  Container::header(good, 9);
  struct Case {
    std::function<void(Buf&)> change;
    std::string error;
  };
  // A case breaks one thing in a valid header, and the message shows which check caught it. Three
  // bytes cannot hold the four-byte signature, so that case reports a missing signature; cuts at
  // 7, 11 and 67 bytes come after it and report truncation.
  const std::vector<Case> cases = {
      {[](Buf& b) { b.resize(3); }, "damaged Affinity file: missing container signature"},
      {[](Buf& b) { b[3] = 0x42; }, "damaged Affinity file: missing container signature"},
      {[](Buf& b) { b.resize(7); }, "damaged Affinity file: truncated data"},
      {[](Buf& b) { b[4] = 13; }, "unsupported Affinity file: unknown container version"},
      {[](Buf& b) { b[4] = 7; }, "unsupported Affinity file: unknown container version"},
      {[](Buf& b) { b[6] = 2; }, "unsupported Affinity file: container variant"},
      {[](Buf& b) { b.resize(11); }, "damaged Affinity file: truncated data"},
      {[](Buf& b) { b[8] = 'x'; },
       "unsupported Affinity file: this Affinity file is a library (assets, brushes or styles), not a document"},
      {[](Buf& b) { b[13] = 'X'; }, "damaged Affinity file: missing information header"},
      {[](Buf& b) { b.resize(67); }, "damaged Affinity file: truncated data"},
      {[](Buf& b) { b[64] = 'p'; }, "damaged Affinity file: missing protocol header"},
  };
  for (const Case& c : cases) {
    // A fresh copy, so that changes do not add up from case to case.
    Buf b = good;
    c.change(b);
    EXPECT_EQ(open_error(b), c.error);
  }
  // Version 12 and flag bits above 1 are read; no table means no entries.
  good[4] = 12;
  good[6] = 4;
  auto a = Archive::open(good, {});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->entries().empty());
  EXPECT_EQ(a->read("doc.dat").error().display(), "damaged Affinity file: missing archive entry");
}

TEST(Container, EveryCompressionAndPredictorReadsBack) {
  Buf data(70000);
  // The slow `i / 300` term shifts the pattern, so it does not simply repeat every 256 bytes. At
  // 70,000 bytes the buffer is also deliberately not the size of a tile.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
  Buf tile(65536);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9));
  struct Case {
    Compression compression;
    std::uint8_t predictor;
    bool planes;
    const Buf* bytes;
  };
  const Case cases[] = {
      {Compression::Stored, 0, false, &data}, {Compression::Deflate, 0, false, &data},
      {Compression::Zstd, 0, false, &data},   {Compression::Deflate, 1, false, &data},
      {Compression::Zstd, 2, false, &data},   {Compression::Deflate, 2, true, &tile},
      {Compression::Deflate, 2, true, &data},  // not 65,536 bytes: the byte delta alone
  };
  for (const Case& c : cases) {
    const Buf file = with_entry({"e", *c.bytes, c.compression, c.predictor, c.planes});
    auto a = Archive::open(file, {});
    ASSERT_TRUE(a);
    auto r = a->read("e");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, *c.bytes);
    // The counter grows by the unpacked size, whatever the entry takes up in the file.
    EXPECT_EQ(a->total_read(), c.bytes->size());
  }
}

TEST(Container, OldTableCodesMapToMethods) {
  Buf data(500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * i);
  // Code 2 of an old table is deflate with the byte delta, 0x41 in a newer one.
  Container old;
  old.table.kind = "#FAT";
  old.entries.push_back({"e", data, Compression::Deflate, 1});
  Buf bytes = old.bytes();
  // The fixture wrote 0x41; an old table stores the code instead.
  const std::size_t method_at = bytes.size() - 4;  // the method, the name's length and its one byte
  // Stops the test if the fixture's layout moved, before the next line overwrites some other byte.
  ASSERT_EQ(bytes[method_at], 0x41);
  bytes[method_at] = 2;
  auto a = Archive::open(bytes, {});
  ASSERT_TRUE(a);
  // The bytes match only if the old code selects both steps, inflating and undoing the delta.
  EXPECT_EQ(*a->read("e"), data);
}

TEST(Container, EntryFaults) {
  const Buf data{1, 2, 3, 4, 5};
  // The last value replaces the checksum the fixture would compute, so the data is intact and just
  // the comparison fails.
  EXPECT_EQ(read_error(with_entry({"e", data, Compression::Deflate, 0, false, 1234}), "e"),
            "damaged Affinity file: archive entry checksum mismatch");
  EXPECT_EQ(read_error(with_entry({"e", data, Compression::Stored, 3}), "e"),
            "unsupported Affinity file: archive entry predictor");
  Buf bad = with_entry({"e", data, Compression::Deflate});
  // 68 bytes of header and 4 of block tag put the data at 72; this flips its third byte.
  bad[68 + 4 + 2] ^= 0xFF;  // inside the deflate data
  EXPECT_EQ(read_error(bad, "e"), "damaged Affinity file: corrupt compressed entry");
  Buf no_block = with_entry({"e", data, Compression::Stored});
  // Damages the block tag in front of the data, not the data itself.
  no_block[68] = 'x';
  EXPECT_EQ(read_error(no_block, "e"), "damaged Affinity file: archive entry has no data block");
  // Entry names are matched with their case: "e" exists, "E" does not.
  EXPECT_EQ(read_error(with_entry({"e", data}), "E"), "damaged Affinity file: missing archive entry");
}

TEST(Container, ZstandardFramesAreCountedAgainstTheSize) {
  const Buf half(1000, 7);
  Buf two = fixture::zstd(half);
  const Buf second = fixture::zstd(half);
  two.insert(two.end(), second.begin(), second.end());
  // Two frames that together make the entry: patch a stored entry into a Zstandard one.
  const auto patched = [&](std::uint64_t size) {
    Buf whole(2000, 7);
    Container c;
    c.entries.push_back({"e", whole, Compression::Stored});
    Buf b = c.bytes();
    // Replace the stored data with the two frames and fix the record.
    Buf out(b.begin(), b.begin() + 72);
    out.insert(out.end(), two.begin(), two.end());
    Buf table(b.begin() + 72 + 2000, b.end());
    const std::uint64_t table_at = out.size();
    out.insert(out.end(), table.begin(), table.end());
    // The frames are shorter than the data they replace, so the table has moved and the header
    // must point to its new place.
    std::memcpy(out.data() + 16, &table_at, 8);
    // A table takes 59 bytes before its first record: 4 + 8 + 8 + 24 + 4 + 8 + 2 + 1. Within the
    // record, the id, the flag and the block position fill 13 bytes, the two sizes follow at 13
    // and 21, the checksum at 29 and the method at 33.
    const std::size_t rec = table_at + 59;
    std::memcpy(out.data() + rec + 13, &size, 8);
    const std::uint64_t stored = two.size();
    std::memcpy(out.data() + rec + 21, &stored, 8);
    out[rec + 33] = 2;
    return out;
  };
  const Buf file = patched(2000);
  auto a = Archive::open(file, {});
  ASSERT_TRUE(a);
  // The record's checksum was left alone and still fits, because the frames unpack to the same
  // 2000 bytes. A reader that stopped after the first frame would have 1000.
  EXPECT_EQ(a->read("e")->size(), 2000u);
  // The frames now give one byte more than the record announces.
  EXPECT_EQ(read_error(patched(1999), "e"), "damaged Affinity file: archive entry size mismatch");
}

TEST(Container, LimitsComeBeforeDecompression) {
  const Buf data(100, 1);
  ReadLimits l;
  // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
  l.entry_bytes = 100;
  EXPECT_EQ(read_error(with_entry({"e", data}), "e", l), "");
  l.entry_bytes = 99;
  EXPECT_EQ(read_error(with_entry({"e", data}), "e", l),
            "Affinity file exceeds a safety limit: archive entry too large");
  Container c;
  c.entries = {{"a", Buf(60, 1)}, {"b", Buf(60, 2)}, {"c", Buf(30, 3)}};
  l = {};
  // "a" takes 60, "b" would make it 120 and is refused, then "c" brings it to 90 and fits.
  l.total_bytes = 100;
  const Buf file = c.bytes();
  auto a = Archive::open(file, l);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->read("a"));
  EXPECT_EQ(a->read("b").error().display(), "Affinity file exceeds a safety limit: document too large");
  EXPECT_TRUE(a->read("c"));  // a failed read spends nothing
  EXPECT_EQ(a->total_read(), 90u);
}

TEST(Container, ReadingManyEntriesAtOnceKeepsTheOrderOfOneAtATime) {
  Container c;
  // The 7 is a wrong checksum for "b", so the entry can be found but fails when read.
  c.entries = {{"a", Buf(60, 1)}, {"b", Buf(60, 2), Compression::Zstd, 0, false, 7}, {"c", Buf(30, 3)}};
  ReadLimits l;
  l.total_bytes = 100;
  const Buf file = c.bytes();
  auto a = Archive::open(file, l);
  ASSERT_TRUE(a);
  const std::string_view ok[] = {"a", "c"};
  auto both = a->read_each(ok);
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)[1], Buf(30, 3));
  EXPECT_EQ(a->total_read(), 90u);
  // The damaged entry comes before the one over the limit: its fault is the one reported.
  a = Archive::open(file, {});
  // The archive was opened again, so the count starts at 0. "c" is read and adds 30, then "b"
  // fails; "x" is missing too, but comes later and is not reported.
  const std::string_view bad[] = {"c", "b", "x"};
  EXPECT_EQ(a->read_each(bad).error().display(), "damaged Affinity file: archive entry checksum mismatch");
  EXPECT_EQ(a->total_read(), 30u);
  const std::string_view missing[] = {"a", "x", "b"};
  EXPECT_EQ(a->read_each(missing).error().display(), "damaged Affinity file: missing archive entry");
  // "a" was read before the missing "x" and adds its 60 to the 30 from the call before.
  EXPECT_EQ(a->total_read(), 90u);
}

// A chain of `n` tables, each pointing at the one before; the last written is the newest.
Buf chain(std::size_t n, bool cycle) {
  Buf f;
  Container::header(f, 9);
  std::uint64_t previous = 0, first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t at = f.size();
    if (i == 0) first = at;
    // Writes a table with no records, 59 bytes long. The position after the tag names the previous
    // table, and 0 there ends the chain.
    fixture::puts(f, "#FT2");
    fixture::put64(f, previous);
    fixture::put64(f, i);
    f.insert(f.end(), 24, 0);
    fixture::put32(f, 0);
    f.insert(f.end(), 8, 0);
    fixture::put16(f, 0);
    fixture::put8(f, 0);
    previous = at;
  }
  // Links the oldest table to the newest one; the field sits right behind the four-byte tag.
  if (cycle) std::memcpy(f.data() + first + 4, &previous, 8);
  std::memcpy(f.data() + 16, &previous, 8);
  return f;
}

TEST(Container, TableChainsAreBounded) {
  // 4096 tables are the most that open; one more is refused. The loop of three is reported as a
  // cycle, not as too many revisions.
  EXPECT_EQ(open_error(chain(4096, false)), "");
  EXPECT_EQ(open_error(chain(4097, false)), "Affinity file exceeds a safety limit: too many saved revisions");
  EXPECT_EQ(open_error(chain(3, true)), "damaged Affinity file: allocation tables form a cycle");
  Buf truncated = chain(1, false);
  // Cuts the last byte of the only table.
  truncated.resize(truncated.size() - 1);
  EXPECT_EQ(open_error(truncated), "damaged Affinity file: truncated data");
  Buf unknown = chain(1, false);
  // Turns the tag "#FT2" into "#FT5", which is not recognised as a table.
  unknown[68 + 3] = '5';
  EXPECT_EQ(open_error(unknown), "damaged Affinity file: missing allocation table");
}

TEST(Container, TheNewestSaveWinsAndFreedRecordsHide) {
  // Two tables with a record each for id 1: the larger stamp wins whichever comes first in the chain.
  const auto two_tables = [](std::uint64_t newer_stamp, std::uint64_t older_stamp, bool free_in_newer) {
    // "Older" and "newer" refer to the place in the chain, not to the stamps, which the caller may
    // set the other way round.
    Container older;
    older.entries.push_back({"old", Buf(4, 1), Compression::Stored});
    older.table.stamp = older_stamp;
    Buf f = older.bytes();
    // Read back from the header, because the fixture decides where the first table lands.
    const std::uint64_t older_table = [&] {
      std::uint64_t v;
      std::memcpy(&v, f.data() + 16, 8);
      return v;
    }();
    const std::uint64_t block = f.size();
    fixture::puts(f, "#Fil");
    f.insert(f.end(), 4, 2);
    const std::uint64_t at = f.size();
    fixture::puts(f, "#FT3");
    fixture::put64(f, older_table);
    fixture::put64(f, newer_stamp);
    f.insert(f.end(), 24, 0);
    fixture::put32(f, 1);
    f.insert(f.end(), 8, 0);
    fixture::put16(f, 0);
    fixture::put8(f, 0);
    fixture::put32(f, 1);
    // A freed record ends after its flag, with no position, sizes or name behind it.
    if (free_in_newer) {
      fixture::put8(f, 2);
    } else {
      fixture::put8(f, 1);  // unnamed: it takes the older record's name
      fixture::put64(f, block);
      fixture::put64(f, 4);
      fixture::put64(f, 4);
      fixture::put32(f, fixture::crc(Buf(4, 2)));
      fixture::put8(f, 0);
      fixture::put32(f, 0);
    }
    // The header now names the added table, so the chain starts there and reaches the first one
    // through its link.
    std::memcpy(f.data() + 16, &at, 8);
    return f;
  };
  // The block in the first table holds ones, the added block twos, so the bytes read show which
  // record won. In the second file the larger stamp sits in the table reached last.
  const Buf newer_wins = two_tables(5, 1, false), older_wins = two_tables(1, 5, false), freed = two_tables(5, 1, true);
  auto a = Archive::open(newer_wins, {});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->read("old"), Buf(4, 2));
  a = Archive::open(older_wins, {});
  EXPECT_EQ(*a->read("old"), Buf(4, 1));
  a = Archive::open(freed, {});
  // The freed record carries the larger stamp, so the entry vanishes instead of falling back to
  // the first table's version.
  EXPECT_TRUE(a->entries().empty());
}

}  // namespace
}  // namespace ostrel::affinity
