#include <gtest/gtest.h>

#include <filesystem>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/embedded_profile.hpp"

namespace ostrel::cms {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes srgb() {
  return *Builtin(Builtin::Srgb).profile()->to_bytes();
}

void set_declared(Bytes& b, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

TEST(EmbeddedProfile, HeaderCheckDropsWhatCannotBeAProfile) {
  const Bytes good = srgb();
  ASSERT_GE(good.size(), 128u);
  Bytes huge = good;
  set_declared(huge, 0xFFFFFFFFu);
  Bytes signature = good;
  signature[36] = 'x';
  Bytes padded = good;
  padded.resize(good.size() + 4, 0);  // declared size no longer the data's
  Bytes cut(good.begin(), good.end() - 1);
  Bytes bare_header(good.begin(), good.begin() + 128);
  set_declared(bare_header, 128);
  Bytes short_header(good.begin(), good.begin() + 127);
  set_declared(short_header, 127);
  const struct {
    const char* name;
    Bytes bytes;
    bool sound;
  } cases[] = {
      {"a built-in profile", good, true},
      {"a bare 128-byte header", bare_header, true},
      {"nothing", {}, false},
      {"7 random bytes", {0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x42}, false},
      {"a header claiming 4 GB", huge, false},
      {"no acsp signature", signature, false},
      {"data past the declared size", padded, false},
      {"data short of the declared size", cut, false},
      {"127 bytes declaring 127", short_header, false},
  };
  for (const auto& c : cases) EXPECT_EQ(embedded_profile_sound(c.bytes), c.sound) << c.name;
}

// The profiles of the sample folder: every real one passes, the damaged ones (named bad_) do not.
TEST(EmbeddedProfile, SampleProfilesPassUnlessDamaged) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sample_files::sample_path("icc"))) {
    const std::string name = entry.path().filename().string();
    const bool damaged = name.starts_with("bad_");
    EXPECT_EQ(embedded_profile_sound(sample_files::read_sample(entry.path())), !damaged) << name;
    ++seen;
  }
  EXPECT_GT(seen, 10u);
}

}  // namespace
}  // namespace ostrel::cms
