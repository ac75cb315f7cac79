/*
 * Builds small linked-layer blocks byte by byte and passes them to `select`, which walks the
 * records and keeps those its callback accepts. `record` writes a well-formed record that tests
 * then damage at known offsets, and `shared` wraps the bytes in the shared form `select` takes.
 * The checks cover which bytes survive, when the input block itself is returned, and which damage
 * is an error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linked_records.hpp"

namespace ostrel::cmds::linked_records {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length excludes its own 8 bytes and the padding. For "first" the data is 4 + 4 + 1 + 5 + 1 =
// 15 bytes, so 23 are written and padded to 24. `length_delta` makes the stored length disagree
// with the data.
Bytes record(std::string_view id, std::uint64_t length_delta = 0) {
  Bytes data{'l', 'i', 'F', 'D', 0, 0, 0, 7, static_cast<std::uint8_t>(id.size())};
  data.insert(data.end(), id.begin(), id.end());
  data.push_back(9);
  Bytes out(8, 0);
  const std::uint64_t length = data.size() + length_delta;
  // Most significant byte first: the shift runs from 56 down to 0.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

doc::SharedBytes shared(Bytes b) {
  return std::make_shared<const Bytes>(std::move(b));
}

// The callback accepts each record, so `select` visits the whole block while the ids are
// collected.
std::vector<std::string> ids_of(const doc::SharedBytes& block) {
  std::vector<std::string> ids;
  auto kept = select(block, [&](std::string_view id, std::span<const std::uint8_t>) {
    ids.emplace_back(id);
    return true;
  });
  EXPECT_TRUE(kept);
  return ids;
}

TEST(LinkedRecords, KeepsTheBlockWhenEveryRecordStays) {
  Bytes both = record("first");
  const Bytes second = record("second");
  both.insert(both.end(), second.begin(), second.end());
  const doc::SharedBytes block = shared(both);
  EXPECT_EQ(ids_of(block), (std::vector<std::string>{"first", "second"}));
  auto all = select(block, [](std::string_view, std::span<const std::uint8_t>) { return true; });
  ASSERT_TRUE(all);
  // Comparing pointers shows that keeping everything shares the original block instead of copying
  // it.
  EXPECT_EQ(all->get(), block.get());
  auto one = select(block, [](std::string_view id, std::span<const std::uint8_t>) { return id == "second"; });
  ASSERT_TRUE(one);
  EXPECT_EQ(**one, second);
  auto none = select(block, [](std::string_view, std::span<const std::uint8_t>) { return false; });
  ASSERT_TRUE(none);
  // Dropping every record gives an empty block, not an error or a null pointer.
  EXPECT_TRUE((*none)->empty());
}

TEST(LinkedRecords, DamagedBlocksAreRefusedNotRead) {
  const std::string truncated = "unsupported: can't copy a truncated selected PSD linked-layer record";
  Bytes short_header{0, 0, 0};
  Bytes too_long = record("x", 100);
  Bytes huge = record("x");
  // The largest possible length would wrap around if added to an offset, so it checks more than
  // `too_long` does.
  for (int i = 0; i < 8; ++i) huge[i] = 0xff;
  Bytes bad_utf8 = record("\xff\xfe");
  const std::pair<Bytes, std::string> cases[] = {
      {short_header, truncated},
      {too_long, truncated},
      {huge, truncated},
      {bad_utf8, "unsupported: can't verify a PSD linked-layer source ID with invalid UTF-8"},
  };
  for (const auto& [bytes, error] : cases) {
    auto r = select(shared(bytes), [](std::string_view, std::span<const std::uint8_t>) { return true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  // An id longer than its record is cut at the record's end; a record without padding at the end
  // of the block is read as it is.
  Bytes long_id = record("abc");
  // Byte 16 holds the id's length: 8 bytes of record length and 8 of data come before it.
  long_id[16] = 200;
  EXPECT_EQ(ids_of(shared(long_id)).size(), 1u);
  Bytes unpadded = record("abcd");
  // Four id bytes make 14 bytes of data; cutting the block to 22 removes the two padding bytes.
  unpadded.resize(8 + 14);
  EXPECT_EQ(ids_of(shared(unpadded)), (std::vector<std::string>{"abcd"}));
}

}  // namespace
}  // namespace ostrel::cmds::linked_records
