/*
 * Checks how runs of tagged blocks are split, padded and written back, and how the data of single
 * blocks decodes. Bytes that form no block are kept as the run's tail, and unusual padding is kept
 * with its block, so that writing can reproduce the input. Runs are read either plainly or through
 * a hook that may take a block out before it is stored. The helpers build blocks without padding,
 * which leaves the tests to add it themselves.
 */
#include "ostrel/psd/tagged.hpp"

#include <gtest/gtest.h>

#include "print_error.hpp"

namespace ostrel::psd {
namespace {

// The array parameters accept exactly four characters and the terminator, so a key of the wrong
// length does not compile. With wide set, the length takes eight bytes instead of four.
Bytes block(const char (&sig)[5], const char (&key)[5], ByteView data, bool wide = false) {
  Bytes out;
  put(out, code(sig));
  put(out, code(key));
  if (wide) {
    put_u64(out, data.size());
  } else {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
  }
  put(out, data);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) put(out, p);
  return out;
}

TEST(PsdTaggedBlocks, LongLengthKeysOnlyInPsb) {
  EXPECT_FALSE(uses_long_length(false, code("Lr16")));
  EXPECT_TRUE(uses_long_length(true, code("Lr16")));
  // Being in a PSB is not enough: the key decides too, and this one keeps its four-byte length.
  EXPECT_FALSE(uses_long_length(true, code("luni")));
  const Bytes psb = block("8BIM", "Lr16", Bytes{1, 2, 3, 4}, true);
  Reader r(psb);
  auto run = read_blocks(r, true);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->blocks.size(), 1u);
  EXPECT_EQ(run->blocks[0].data, (Bytes{1, 2, 3, 4}));
  Bytes back;
  ASSERT_TRUE(write_blocks(back, run->blocks, true));
  EXPECT_EQ(back, psb);
}

TEST(PsdTaggedBlocks, PaddingIsFoundAndKeptWhenUnusual) {
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes next = block("8BIM", "abcd", Bytes{9, 9, 9, 9});
  // The flag four selects alignment to 4 bytes instead of 2. An empty optional stands for the
  // expected zeros, while an empty vector records that padding was expected and none was there.
  // For five data bytes that means three zeros or one.
  struct Case {
    Bytes in;
    bool four;
    std::optional<Bytes> padding;
  };
  const Case cases[] = {
      // The next block follows directly: none found where some was expected.
      {cat({block("8BIM", "xxxx", five), next}), true, Bytes{}},
      {cat({block("8BIM", "xxxx", five), next}), false, Bytes{}},
      // Canonical zeros before the next block.
      {cat({block("8BIM", "xxxx", five), Bytes{0, 0, 0}, next}), true, std::nullopt},
      {cat({block("8BIM", "xxxx", five), Bytes{0}, next}), false, std::nullopt},
      // Two stray bytes at the end of the run are the last block's padding.
      {cat({block("8BIM", "xxxx", Bytes{1, 2, 3, 4}), Bytes{7, 7}}), true, Bytes{7, 7}},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    // The hook declines the blocks it is offered, so all of them stay in the run. This reader is
    // used here for its alignment to four bytes.
    auto run = c.four ? read_global_blocks_viewing(r, false, [](TaggedBlock&, ByteView, std::size_t) { return false; })
                      : read_blocks(r, false);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->blocks[0].padding, c.padding);
    EXPECT_TRUE(run->tail.empty());
    Bytes back;
    // Uses the same alignment as the reading; with the other one, blocks with expected padding
    // would get the wrong number of zeros.
    for (const auto& b : run->blocks) ASSERT_TRUE(b.write(back, false, c.four ? 4 : 2));
    EXPECT_EQ(back, c.in);
  }
}

TEST(PsdTaggedBlocks, OddBlockFollowedByANonZeroByte) {
  // The byte after an odd block is not padding when it is not zero; here it starts the tail.
  const Bytes in = cat({block("8BIM", "xxxx", Bytes{1, 2, 3}), Bytes{5, 6, 7, 8, 9}});
  Reader r(in);
  auto run = read_blocks(r, false);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->blocks[0].padding, Bytes{});
  EXPECT_EQ(run->tail, (Bytes{5, 6, 7, 8, 9}));
}

TEST(PsdTaggedBlocks, TailsAndTruncation) {
  // One byte less than the 12 that a signature, a key and a length take, so no block can start
  // here.
  const Bytes zeros(11, 0);
  Reader r(zeros);
  auto run = read_blocks(r, false);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->blocks.empty());
  EXPECT_EQ(run->tail, zeros);
  EXPECT_TRUE(r.at_end());
  Bytes truncated = block("8BIM", "xxxx", Bytes(10));
  // Keeps the 12 header bytes and four of the ten data bytes, so six are missing at offset 12.
  truncated.resize(16);
  Reader t(truncated);
  EXPECT_EQ(read_blocks(t, false).error(), PsdError::unexpected_end(12, 6));
}

TEST(PsdTaggedBlocks, HookTakesTheBlock) {
  const Bytes in = cat({block("8BIM", "aaaa", Bytes(4)), block("8BIM", "Lr16", Bytes(4)), block("8B64", "bbbb", Bytes(4))});
  Reader r(in);
  // A value that the hook cannot deliver here, so the check below fails if the hook never sees the
  // block.
  std::size_t seen_at = 99;
  ByteView seen;
  // Returning true takes the block out of the run. The last argument is the number of blocks kept
  // so far: one when the second block arrives.
  auto run = read_global_blocks_viewing(r, false, [&](TaggedBlock& b, ByteView data, std::size_t kept) {
    if (b.key != code("Lr16")) return false;
    seen_at = kept;
    seen = data;
    return true;
  });
  ASSERT_TRUE(run);
  EXPECT_EQ(seen_at, 1u);
  // Offered where it lies in the input, not as a copy.
  EXPECT_EQ(seen.data(), in.data() + 16 + 12);
  EXPECT_EQ(seen.size(), 4u);
  ASSERT_EQ(run->blocks.size(), 2u);
  EXPECT_EQ(run->blocks[1].signature, code("8B64"));
}

TEST(PsdTaggedBlocks, SectionDividers) {
  EXPECT_EQ(*parse_section(Bytes{0, 0, 0, 3}), (SectionDivider{SectionKind::Divider, {}, {}}));
  Bytes other = {0, 0, 0, 7};
  auto o = parse_section(other);
  // A kind without a name is kept as its number, and the last check of this test writes it back
  // unchanged.
  EXPECT_EQ(static_cast<std::uint32_t>(o->kind), 7u);
  // The signature 8B64 may open a block, but inside a divider only 8BIM is accepted.
  Bytes bad = {0, 0, 0, 1, '8', 'B', '6', '4', 'n', 'o', 'r', 'm'};
  EXPECT_EQ(parse_section(bad).error(), PsdError::bad_signature(code("8B64"), "8BIM"));
  Bytes odd = {0, 0, 0, 1, '8', 'B', 'I', 'M', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(parse_section(odd)->blend->code(), code("xxxx"));
  EXPECT_EQ(parse_section(odd)->blend->kind, BlendKind::Other);
  EXPECT_EQ(parse_section(Bytes{0, 0}).error(), PsdError::unexpected_end(0, 2));
  EXPECT_EQ(TaggedBlock::section_divider(SectionKind::Divider, {}, {}).data.size(), 4u);
  const auto full = TaggedBlock::section_divider(SectionKind::OpenFolder, BlendKind::Normal, 0u);
  // Kind, signature, blend key and the last number take four bytes each. Without the optional
  // parts only the kind is written.
  EXPECT_EQ(full.data.size(), 16u);
  EXPECT_EQ(*parse_section(full.data), (SectionDivider{SectionKind::OpenFolder, BlendKind::Normal, 0u}));
  EXPECT_EQ(TaggedBlock::section_divider(static_cast<SectionKind>(7), {}, {}).data, other);
}

TEST(PsdTaggedBlocks, BlendKeysByPosition) {
  EXPECT_EQ(BlendKey::from_code(code("lum ")).kind, BlendKind::Luminosity);
  EXPECT_EQ(BlendKey(BlendKind::PassThrough).code(), code("pass"));
  // Pins the position in the enumeration, so a new kind inserted before this one makes the check
  // fail.
  EXPECT_EQ(static_cast<int>(BlendKey::from_code(code("smud")).kind), 21);
  // An unknown key keeps its code and is written back as it was.
  EXPECT_EQ(BlendKey::from_code(code("zzzz")).code(), code("zzzz"));
}

TEST(PsdTaggedBlocks, SmallBlocksDecode) {
  using namespace block_data;
  auto parse = [](const char (&key)[5], Bytes data) {
    TaggedBlock b;
    b.key = code(key);
    b.data = std::move(data);
    return b.parsed();
  };
  EXPECT_EQ(std::get<UnicodeName>(**parse("luni", {0, 0, 0, 3, 0, 'A', 0, 'b', 0, 0})).text, "Ab");
  // 0xD800 is half of a surrogate pair with no partner, so it reads as the replacement character.
  EXPECT_EQ(std::get<UnicodeName>(**parse("luni", {0, 0, 0, 1, 0xD8, 0x00})).text, "\uFFFD");
  // The bytes 0, 0, 1, 2 make 256 + 2 = 258, and the extra byte is ignored.
  EXPECT_EQ(std::get<PsdLayerId>(**parse("lyid", {0, 0, 1, 2, 9})).id, 258u);
  EXPECT_EQ(std::get<SheetColor>(**parse("lclr", {0, 4, 0, 0, 0, 0, 0, 0})).index, 4);
  EXPECT_EQ(std::get<FillOpacity>(**parse("iOpa", {128, 0, 0, 0})).value, 128);
  EXPECT_TRUE(std::get<BlendClippedElements>(**parse("clbl", {1})).on);
  EXPECT_FALSE(std::get<VectorMaskHidesEffects>(**parse("vmgm", {0})).on);
  EXPECT_EQ(parse("iOpa", {}).error(), PsdError::unexpected_end(0, 1));
  EXPECT_EQ(parse("lyid", {0, 1}).error(), PsdError::unexpected_end(0, 2));
  EXPECT_TRUE(std::get<MetadataSettings>(**parse("shmd", {})).data.empty());
  // An unknown key is no error; the result holds an empty optional.
  EXPECT_FALSE(*parse("zzzz", {1, 2}));
}

TEST(PsdTaggedBlocks, MadeBlocks) {
  const auto name = TaggedBlock::unicode_name("Layer 1");
  // The count takes 4 bytes and the seven letters 14. Two more bytes follow, which do not show up
  // in the text when it is read back.
  EXPECT_EQ(name.data.size(), 20u);
  EXPECT_EQ(std::get<block_data::UnicodeName>(**name.parsed()).text, "Layer 1");
  EXPECT_EQ(TaggedBlock::sheet_color(3).data, (Bytes{0, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(name.signature, code("8BIM"));
  // Padding left unset means that the usual zeros are added when the block is written.
  EXPECT_FALSE(name.padding);
}

}  // namespace
}  // namespace ostrel::psd
