/*
 * Tests how a CMYK profile becomes a conversion space and how that space is made current for a
 * piece of work. The first group watches CmykSpace::for_profile through parse and entry counters,
 * which reveal whether an answer came from the cache. The second group checks that with_cmyk_space
 * installs a space for the calling thread, puts back the previous one on return or throw, and
 * hands on the work's result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cmyk_space_probe.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/convert.hpp"

namespace ostrel::color::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Space = std::shared_ptr<const CmykSpace>;

// Each call allocates a new array, so two results with the same fill have equal bytes but
// different identities.
std::shared_ptr<const Bytes> garbage(std::uint8_t fill = 0x5a) {
  return std::make_shared<const Bytes>(200, fill);
}

// Spaces that only carry an identity: the work in these tests never converts a colour.
Space marker() {
  // Both arguments are null, so such a space is good for pointer comparison and not for
  // converting.
  return std::make_shared<const CmykSpace>(nullptr, nullptr);
}

TEST(ForProfile, NoProfileIsNoSpaceAndParsesNothing) {
  // The counter carries over between tests in the process, so the checks compare against a
  // starting value rather than fixed totals.
  const auto parses = detail::cmyk_profile_parses();
  EXPECT_EQ(CmykSpace::for_profile(nullptr), nullptr);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses);
}

// Failures are cached as well: unusable bytes cost one parse per array, not one per lookup.
TEST(ForProfile, UnusableBytesAreCachedByArrayIdentity) {
  auto bytes = garbage();
  const auto parses = detail::cmyk_profile_parses();
  EXPECT_EQ(CmykSpace::for_profile(bytes), nullptr);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses + 1);
  // The same array again: answered from the cache, including through another owner of it.
  EXPECT_EQ(CmykSpace::for_profile(bytes), nullptr);
  std::shared_ptr<const Bytes> shared_copy = bytes;
  EXPECT_EQ(CmykSpace::for_profile(shared_copy), nullptr);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses + 1);
  // Equal content in another array is another entry.
  auto twin = garbage();
  EXPECT_EQ(CmykSpace::for_profile(twin), nullptr);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses + 2);
  EXPECT_EQ(CmykSpace::for_profile(twin), nullptr);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses + 2);
}

TEST(ForProfile, EntriesOfFreedArraysArePrunedAtTheNextLookup) {
  auto keep = garbage(1);
  CmykSpace::for_profile(keep);
  const auto before = detail::cmyk_cache_entries();
  // The temporary array dies at the end of each statement. The first lookup adds an entry, and
  // each later one drops its predecessor's before adding its own, so eight lookups leave one
  // extra.
  for (int i = 0; i < 8; ++i) CmykSpace::for_profile(garbage(2));
  // Each lookup pruned the array of the one before, and the last entry's array is gone too.
  EXPECT_EQ(detail::cmyk_cache_entries(), before + 1);
  const auto parses = detail::cmyk_profile_parses();
  // This lookup prunes the last dead entry and still finds `keep`, whose array stayed alive,
  // without parsing again.
  CmykSpace::for_profile(keep);
  EXPECT_EQ(detail::cmyk_cache_entries(), before);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses);
}

TEST(ForProfile, ConcurrentLookupsAgree) {
  auto bytes = garbage(3);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([bytes] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(CmykSpace::for_profile(bytes), nullptr);
    });
  }
  // Clearing the vector joins the threads, so the counter is read only after their lookups have
  // finished.
  threads.clear();
  const auto parses = detail::cmyk_profile_parses();
  EXPECT_EQ(CmykSpace::for_profile(bytes), nullptr);
  EXPECT_EQ(detail::cmyk_profile_parses(), parses);
}

std::shared_ptr<const Bytes> icc(const char* name) {
  return std::make_shared<const Bytes>(ostrel::sample_files::read_sample(std::string("icc/") + name));
}

TEST(ForProfile, ACmykProfileGivesItsOwnSpace) {
  const auto press = icc("lcms_test1_cmyk_v2.icc");
  const Space space = CmykSpace::for_profile(press);
  ASSERT_NE(space, nullptr);
  // The same colour is converted with the space installed and then without it; differing results
  // show that the profile is really used.
  const auto own = with_cmyk_space(space, [] { return cmyk_to_rgb(0.6f, 0.2f, 0.1f, 0.1f); });
  EXPECT_NE(own, cmyk_to_rgb(0.6f, 0.2f, 0.1f, 0.1f));
  const auto inks = with_cmyk_space(space, [] { return rgb_to_cmyk(0.2f, 0.5f, 0.8f); });
  EXPECT_NE(inks, rgb_to_cmyk(0.2f, 0.5f, 0.8f));
  // Other spaces, and the built-in coated profile, leave CMYK to the default transforms.
  EXPECT_EQ(CmykSpace::for_profile(icc("sRGB-v4.icc")), nullptr);
  const auto coated = std::make_shared<const Bytes>(*cms::Builtin(cms::Builtin::CoatedCmyk).profile()->to_bytes());
  EXPECT_EQ(CmykSpace::for_profile(coated), nullptr);
}

TEST(WithCmykSpace, NestedCallsRestoreWhatTheyReplaced) {
  const Space a = marker(), b = marker();
  ASSERT_EQ(current_cmyk_space(), nullptr);
  // The result 3 travels out through three nested calls, and the innermost installs null, which
  // must hide the outer spaces rather than fall back to them.
  int depth = with_cmyk_space(a, [&] {
    EXPECT_EQ(current_cmyk_space(), a);
    int inner = with_cmyk_space(b, [&] {
      EXPECT_EQ(current_cmyk_space(), b);
      return with_cmyk_space(nullptr, [&] {
        EXPECT_EQ(current_cmyk_space(), nullptr);
        return 3;
      });
    });
    EXPECT_EQ(current_cmyk_space(), a);
    return inner;
  });
  EXPECT_EQ(depth, 3);
  EXPECT_EQ(current_cmyk_space(), nullptr);
  // The thread's references are released.
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b.use_count(), 1);
}

TEST(WithCmykSpace, RestoresWhenTheWorkThrows) {
  const Space a = marker(), b = marker();
  with_cmyk_space(a, [&] {
    EXPECT_THROW(with_cmyk_space(b,
                                 [&]() -> int {
                                   // The exception unwinds two scopes, the null one and b's,
                                   // before it is caught, and each has to restore on the way.
                                   with_cmyk_space(nullptr, [] { throw std::runtime_error("inner"); });
                                   return 0;
                                 }),
                 std::runtime_error);
    EXPECT_EQ(current_cmyk_space(), a);
  });
  EXPECT_EQ(current_cmyk_space(), nullptr);
  EXPECT_EQ(b.use_count(), 1);
}

TEST(WithCmykSpace, IsPerThreadAndPassesResultsThrough) {
  const Space a = marker();
  with_cmyk_space(a, [&] {
    // Starting from a non-null value makes the null check meaningful: it passes only if the new
    // thread wrote what it saw.
    Space seen = a;
    std::jthread([&] { seen = current_cmyk_space(); }).join();
    EXPECT_EQ(seen, nullptr);
    // A worker installs the captured space itself.
    std::jthread([&] { with_cmyk_space(a, [&] { seen = current_cmyk_space(); }); }).join();
    EXPECT_EQ(seen, a);
  });
  int value = 7;
  // The reference result must reach the caller as a reference to `value`, which the address
  // comparison proves; a copy would have another address.
  int& ref = with_cmyk_space(nullptr, [&]() -> int& { return value; });
  EXPECT_EQ(&ref, &value);
  // A unique_ptr can't be copied, so this compiles only if the result is moved or constructed in
  // place.
  auto moved = with_cmyk_space(a, [] { return std::make_unique<int>(5); });
  EXPECT_EQ(*moved, 5);
}

}  // namespace
}  // namespace ostrel::color::convert
