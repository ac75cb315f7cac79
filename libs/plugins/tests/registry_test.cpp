// The process-wide registry: installing, replacing, listing and removing by id, and loading files
// and folders of modules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/plugins/registry.hpp"

namespace ostrel::plugins {
namespace {

namespace fs = std::filesystem;

// Returns from the test at once, so the modules may be dereferenced on the lines after it.
#define NEED(x) \
  if (!(x)) GTEST_FAIL() << "wat2wasm (Debian package wabt) made no module of the text"

// The id goes into the JSON as it stands and also serves as the name, so it must not contain
// quotes. Two calls with one id build the same module text.
std::optional<test::Bytes> module_with_id(const std::string& id) {
  return test::wat(test::wat_plugin({.manifest = R"({"id":")" + id + R"(","name":")" + id + R"(","kind":"filter"})"}));
}

// The registry outlives each test, so the tests share it. Their ids begin with "reg." so that the
// helpers can tell them from whatever else is installed.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
  }
  // Anything left installed would turn up in the ids and counts of the next test. Entries without
  // the prefix are left alone.
  void TearDown() override {
    for (const auto& h : registry::list())
      if (h->manifest().id.starts_with("reg.")) registry::remove(h->manifest().id);
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const test::Bytes& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // test reads the file. Empty input still creates a file.
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& h : registry::list())
      if (h->manifest().id.starts_with("reg.")) out.push_back(h->manifest().id);
    return out;
  }
  ostrel::test_support::TempFolder folder_{"ostrel-registry"};
  fs::path dir_;
};

TEST_F(Registry, InstallReplaceListRemove) {
  // The ids are chosen to pin the order of the list, which goes by byte values: B comes before a,
  // a shorter id before one that extends it, and a dot before an underscore.
  const auto a1 = module_with_id("reg.a"), a2 = module_with_id("reg.a"), up = module_with_id("reg.B"),
             dot = module_with_id("reg.a.b"), under = module_with_id("reg.a_b");
  NEED(a1 && a2 && up && dot && under);
  EXPECT_FALSE(registry::get("reg.none"));
  EXPECT_FALSE(registry::remove("reg.none"));
  // Installed in an order other than the sorted one, so the list cannot pass by keeping the order
  // of arrival.
  for (const auto* bytes : {&*a1, &*up, &*under, &*dot}) registry::install(*Plugin::load(*bytes));
  EXPECT_EQ(ids(), (std::vector<std::string>{"reg.B", "reg.a", "reg.a.b", "reg.a_b"}));
  // A handle taken before a replacement keeps the plug-in it was given.
  const auto old = registry::get("reg.a");
  ASSERT_TRUE(old);
  auto second = *Plugin::load(*a2);
  // Both modules have the same contents, so the path is what tells the replacement from the first
  // plug-in.
  second.set_path("second");
  const auto now = registry::install(std::move(second));
  EXPECT_EQ((*registry::get("reg.a"))->path(), "second");
  EXPECT_EQ((*old)->path(), "");
  EXPECT_NE(old->get(), now.get());
  // Still four, as installing an id again replaces its entry and adds none.
  EXPECT_EQ(ids().size(), 4u);
  EXPECT_TRUE(registry::remove("reg.a"));
  EXPECT_FALSE(registry::get("reg.a"));
  // The handle also outlives the removal from the registry.
  EXPECT_EQ((*old)->manifest().id, "reg.a");
}

TEST_F(Registry, Files) {
  const auto good = module_with_id("reg.file");
  NEED(good);
  write("good.wasm", *good);
  auto p = registry::load_file((dir_ / "good.wasm").string(), {});
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->path(), (dir_ / "good.wasm").string());
  EXPECT_FALSE(registry::get("reg.file"));  // loaded, not installed

  const std::string missing = (dir_ / "missing.wasm").string();
  EXPECT_EQ(registry::load_file(missing, {}).error().display(), missing + ": No such file or directory");
  EXPECT_EQ(registry::load_file(dir_.string(), {}).error().display(), dir_.string() + " is not a file");
  // The size limit, at 32 MiB exactly.
  for (const std::uintmax_t size : {std::uintmax_t{33'554'433}, std::uintmax_t{33'554'432}}) {
    std::ofstream(dir_ / "big.wasm").close();
    // Resizing gives the file its length without writing 32 MiB. The new bytes are zeros, so a
    // file exactly at the limit passes the size check and then fails on its header.
    fs::resize_file(dir_ / "big.wasm", size);
    const std::string path = (dir_ / "big.wasm").string();
    const std::string want = size > 33'554'432
                                 ? "not a valid plug-in module: " + path + " is 33554433 bytes (limit 33554432)"
                                 : "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)";
    EXPECT_EQ(registry::load_file(path, {}).error().display(), want);
  }
}

TEST_F(Registry, Folders) {
  const auto b = module_with_id("reg.b"), a = module_with_id("reg.a"), again = module_with_id("reg.a");
  NEED(b && a && again);
  write("b.wasm", *b);
  write("A.WASM", *a);
  write("c.Wasm", *again);
  write("notes.txt", {1, 2, 3});
  // A name that is nothing but the suffix has no extension for std::filesystem. This file is
  // passed over like notes.txt and appears in neither list.
  write(".wasm", {1, 2, 3});
  // A folder with a matching name is not skipped silently but reported as a failure.
  fs::create_directory(dir_ / "x.wasm");
  auto report = registry::load_folder(dir_.string());
  ASSERT_TRUE(report);
  // Upper case sorts first; the same id twice is reported twice, the later file installed.
  EXPECT_EQ(report->loaded, (std::vector<std::string>{"reg.a", "reg.b", "reg.a"}));
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].first, (dir_ / "x.wasm").string());
  EXPECT_EQ(report->failed[0].second, (dir_ / "x.wasm").string() + " is not a file");
  // The path shows which of the two files with this id stayed: c.Wasm, which was loaded after
  // A.WASM.
  EXPECT_EQ((*registry::get("reg.a"))->path(), (dir_ / "c.Wasm").string());

  // A folder that cannot be read fails the whole call, whereas a bad file only adds an entry to
  // the report.
  const std::string nowhere = (dir_ / "nowhere").string();
  EXPECT_EQ(registry::load_folder(nowhere).error().display(), nowhere + ": No such file or directory");
}

TEST_F(Registry, AFolderLoadsItsFirstThousandFiles) {
  // Four digits make the order of names the order of numbers, so m1000.wasm is the one left out.
  // The files are empty and none of them loads, which shows that the limit counts files tried and
  // not plug-ins loaded.
  for (int i = 0; i < 1001; ++i) write(fmt::format("m{:04}.wasm", i), {});
  auto report = registry::load_folder(dir_.string());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->loaded.empty());
  ASSERT_EQ(report->failed.size(), 1000u);
  EXPECT_EQ(report->failed.back().first, (dir_ / "m0999.wasm").string());
  EXPECT_EQ(report->failed.back().second,
            "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)");
}

}  // namespace
}  // namespace ostrel::plugins
