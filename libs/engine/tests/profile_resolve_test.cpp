/*
 * Checks how a profile text becomes an ICC profile: a built-in id, a `working` alias or a path to
 * a file. `message` folds success and failure into one string, so a test compares the exact
 * wording a client would see. The fixture supplies a temporary folder for files that must be
 * refused and one sample CMYK profile that resolves. The last test goes through `ColorState`,
 * whose settings hold the same kind of text but fall back to a built-in when it is of no use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/file_access.hpp"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;

// The "resolved " prefix keeps a successful answer from ever being taken for an error text.
std::string message(std::string_view id) {
  auto r = resolve_profile(id);
  return r ? "resolved " + (*r)->description : r.error().message();
}

class ProfileFiles : public ::testing::Test {
 protected:
  ostrel::test_support::TempFolder folder{"ostrel-resolve"};
  // Must stay below `folder`: members are initialised in the order of their declaration, and this
  // one reads the finished folder's path.
  fs::path root = folder.path();
  const fs::path press = ostrel::sample_files::sample_path("icc/lcms_test1_cmyk_v2.icc");
};

TEST_F(ProfileFiles, IdentifiersAndPaths) {
  EXPECT_EQ(message("SRGB"), "resolved sRGB IEC61966-2.1");
  EXPECT_EQ(message("working-cmyk"), "resolved Zelvora Ostrel Coated CMYK (synthetic, 300% TAC, medium GCR)");
  // Duotone has no working space of its own here and takes the gray one.
  EXPECT_EQ(*resolve_profile("working", nullptr, color::ColorMode::Duotone),
            cms::Builtin(cms::Builtin::DotGain20).profile());
  EXPECT_EQ(message(press.string()), "resolved Test profile, not suitable for real use");
  // Built-in ids ignore case, as `SRGB` shows, but the `working` aliases do not, so this falls
  // through to the unknown-profile text.
  EXPECT_EQ(message("Working"),
            "unknown profile `Working` (built-ins: srgb, display-p3, adobe-rgb-compat, prophoto-compat, linear-srgb, "
            "aces-cg, rec2020, gray-gamma-2.2, sgray, dot-gain-20-compat, lab-d50, coated-cmyk, or a path to an .icc "
            "file)");
  const fs::path missing = root / "missing.ICC";
  EXPECT_EQ(message(missing.string()), "cannot read profile `" + missing.string() + "`: No such file or directory");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back. Its 13 bytes are shorter than an ICC header.
  std::ofstream(root / "text.icc") << "not a profile";
  EXPECT_EQ(message((root / "text.icc").string()), "colour management: ICC profile is truncated");
}

// Paths in settings may name anything: nothing but a regular file is read, and no link is followed.
TEST_F(ProfileFiles, OnlyRegularFilesWithinTheSizeCap) {
  // A plain open of a FIFO for reading blocks until a writer appears, so a resolver that did this
  // would hang here instead of failing.
  const fs::path fifo = root / "pipe.icc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message(fifo.string()), "cannot read profile `" + fifo.string() + "`: not a regular file");
  EXPECT_EQ(message("/dev/zero"), "cannot read profile `/dev/zero`: not a regular file");
  EXPECT_EQ(message(root.string() + "/"), "cannot read profile `" + root.string() + "/`: not a regular file");
  const fs::path link = root / "link.icc";
  // The link leads to a profile that resolves under its own path, so only the link itself can
  // cause the refusal.
  fs::create_symlink(press, link);
  EXPECT_EQ(message(link.string()), "cannot read profile `" + link.string() + "`: a symbolic link is not followed");
  const fs::path big = root / "big.icc";
  fs::copy_file(press, big);
  // One byte more than 32 MiB (32 * 1,048,576 = 33,554,432). Growing a copy of a good profile
  // leaves its start intact, so the size alone is at fault.
  fs::resize_file(big, 33'554'433);
  EXPECT_EQ(message(big.string()), "cannot read profile `" + big.string() + "`: file too large (33554433 bytes)");

  // A confined session asks its file-access policy first.
  const file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
      [](const fs::path&, file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected(std::string("outside the allowed folders"));
      }));
  // The same path resolves in the first test; only the policy, in force until `confined` goes out
  // of scope, makes the difference.
  EXPECT_EQ(message(press.string()),
            "reading `" + press.string() + "` is not allowed: outside the allowed folders");
}

TEST_F(ProfileFiles, WorkingSpacesFallBackToTheBuiltIns) {
  ColorState state;
  state.settings.working_rgb = press.string();  // a CMYK profile as the RGB working space
  EXPECT_EQ(state.working(color::ColorMode::Rgb), cms::Builtin(cms::Builtin::Srgb).profile());
  state.settings.working_rgb = ostrel::sample_files::sample_path("icc/DisplayP3-v4.icc").string();
  EXPECT_EQ((*state.resolve("working"))->color_space, cms::ColorSpace::Rgb);
  // The colour space alone would also fit the sRGB fallback, so this line shows that the setting
  // was really used.
  EXPECT_NE(*state.resolve("working"), cms::Builtin(cms::Builtin::Srgb).profile());
  state.settings.working_cmyk = press.string();
  EXPECT_EQ((*state.resolve("workingCmyk"))->description, "Test profile, not suitable for real use");
  // A setting that names nothing is not an error for the caller: `resolve` still succeeds, with
  // the gray built-in.
  state.settings.working_gray = "no such thing";
  EXPECT_EQ(*state.resolve("working-gray"), cms::Builtin(cms::Builtin::DotGain20).profile());
  EXPECT_EQ(state.working(color::ColorMode::Lab), cms::Builtin(cms::Builtin::LabD50).profile());
}

}  // namespace
}  // namespace ostrel::engine
