// The words of every refusal for memory: what it needs, what the open documents hold of the
// preference and the preference that would admit it, and that the document or the target is as it
// was; a refusal met inside a work is told by what the account refused since the work began.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/memory_refusal.hpp"

namespace {

namespace account = ostrel::base::memory_account;
namespace words = ostrel::base::memory_refusal;
constexpr std::uint64_t MB = std::uint64_t{1} << 20;

// 100 MB held of a 256 MB preference on a machine of 1000 MB, 16 MB kept beside the work.
const words::Facts FACTS{256 * MB, 100 * MB, 1000 * MB, 16 * MB};

TEST(MemoryRefusal, TheSentenceSaysWhatIsKnown) {
  struct Case {
    words::Need need;
    std::optional<words::Facts> facts;
    std::string_view tail;
    std::string text;
  };
  const std::string head = "not enough memory for Add Noise";
  const Case cases[] = {
      // At a door: the need and the room, and a preference that takes both with the table entries of
      // its tiles (a thousandth) and what is kept beside.
      {{200 * MB, 156 * MB, false},
       FACTS,
       words::UNCHANGED,
       head + ": it needs 200 MB and the memory budget leaves 156 MB; the open documents hold 100 MB of the 256 MB "
              "memory preference, and a preference of 317 MB would admit it; the document was not changed"},
      // A need past a megabyte is said up to the next one.
      {{200 * MB + 1, std::nullopt, false},
       FACTS,
       words::NOTHING_WRITTEN,
       head + ": it needs 201 MB; the open documents hold 100 MB of the 256 MB memory preference, and a preference "
              "of 317 MB would admit it; nothing was written"},
      // Given less than the documents leave (a copy held beside them), what it was not given stands
      // beside it too.
      {{200 * MB, 56 * MB, false},
       FACTS,
       words::NOTHING_WRITTEN,
       head + ": it needs 200 MB and the memory budget leaves 56 MB; the open documents hold 100 MB of the 256 MB "
              "memory preference, and a preference of 417 MB would admit it; nothing was written"},
      // Met inside: known only to be more, said down to the megabyte, and no room.
      {{200 * MB + MB / 2, 156 * MB, true},
       FACTS,
       words::UNCHANGED,
       head + ": it needs more than 200 MB; the open documents hold 100 MB of the 256 MB memory preference, and a "
              "preference of more than 316 MB would admit it; the document was not changed"},
      // Past the machine no preference would do.
      {{950 * MB, std::nullopt, false},
       FACTS,
       words::UNCHANGED,
       head + ": it needs 950 MB; the open documents hold 100 MB, and with them it would pass this machine's 1000 MB "
              "of memory; the document was not changed"},
      // No preference that bounds the documents, or nothing measured: the need alone.
      {{200 * MB, 156 * MB, false},
       words::Facts{0, 100 * MB, 1000 * MB, 16 * MB},
       words::UNCHANGED,
       head + ": it needs 200 MB and the memory budget leaves 156 MB; the document was not changed"},
      {{200 * MB, std::nullopt, true}, std::nullopt, words::NOTHING_WRITTEN,
       head + ": it needs more than 200 MB; nothing was written"},
  };
  for (const Case& c : cases) EXPECT_EQ(words::sentence(head, c.need, c.facts, c.tail), c.text);
}

TEST(MemoryRefusal, ARoadsOwnWordsLeadAndItsTailEnds) {
  const words::Need inside{300 * MB, std::nullopt, true};
  const std::string figures =
      ": it needs more than 300 MB; the open documents hold 100 MB of the 256 MB memory preference, and a preference "
      "of more than 416 MB would admit it; ";
  struct Case {
    std::string text;
    std::optional<words::Need> need;
    std::string out;
  };
  const std::string tile = "not enough memory while blending a pixel tile (not enough memory to allocate 262144 bytes)";
  const Case cases[] = {
      // A Part's words keep their lead and their tail; the figures go between.
      {tile + "; the document was not changed", inside, tile + figures + "the document was not changed"},
      // A save met in a command keeps saying nothing was written.
      {"x.psd: not enough memory to write the file; nothing was written", inside,
       "x.psd: not enough memory to write the file" + figures + "nothing was written"},
      // Words without a tail get the road's.
      {"PSD: not enough memory to serialize the file", inside,
       "PSD: not enough memory to serialize the file" + figures + "the document was not changed"},
      // No need known: the tail is made sure of, nothing more.
      {"not enough memory to copy smart-object source IDs", std::nullopt,
       "not enough memory to copy smart-object source IDs; the document was not changed"},
      // Words that already say what was needed, or that are not about memory, stay as they are.
      {"not enough memory to save `a.psd`: it needs 5 MB; nothing was written", inside,
       "not enough memory to save `a.psd`: it needs 5 MB; nothing was written"},
      {"no such layer 7", inside, "no such layer 7"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(words::with_figures(c.text, c.need, FACTS, words::UNCHANGED), c.out) << c.text;
}

// The account tells a work what it refused since the work began: the work needed more than what it
// held by then with the block, and more than its room by what the preference lacked; before any
// refusal, nothing.
TEST(MemoryRefusal, InsideAWorkTheAccountSaysWhatItLacked) {
  const std::uint64_t saved = account::ceiling();
  account::set_ceiling(account::held() + 40 * MB);
  const words::Mark start = words::mark();
  EXPECT_FALSE(words::inside(156 * MB, start, FACTS));
  ASSERT_TRUE(account::take(30 * MB));
  EXPECT_FALSE(words::inside(156 * MB, start, FACTS));
  // 30 MB held and 50 MB asked: 40 MB past the ceiling.
  EXPECT_FALSE(account::take(50 * MB));
  const std::optional<words::Need> met = words::inside(156 * MB, start, FACTS);
  ASSERT_TRUE(met);
  EXPECT_TRUE(met->at_least);
  // The room and what the account lacked, less what is kept beside the work.
  EXPECT_EQ(met->bytes, 156 * MB + 40 * MB - 16 * MB);
  // A small room: what the work held and asked for says more.
  EXPECT_EQ(words::inside(10 * MB, start, FACTS)->bytes, 80 * MB);
  // A work begun after the refusal meets none.
  EXPECT_FALSE(words::inside(156 * MB, words::mark(), FACTS));
  account::give_back(30 * MB);
  account::set_ceiling(saved);
}

}  // namespace
