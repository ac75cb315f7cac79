// Folder bundles saved in place: where a path leads, what a repeated save writes and reads back,
// repairs, cleanup, refusals, and a save stopped at any file step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "ended_process.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/writer.hpp"
#include "roundtrip_fixture_test.hpp"
#include "store/bundle_write_fault.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;
namespace fs = std::filesystem;

namespace {

class FolderSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    bundle_ = dir_ / "b.qelpak";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static doc::Document document() {
    doc::Document d("d", 768, 512, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(raster_layer("a", surface_with(RGBA8, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}, 10)));
    d.layers.push_back(raster_layer("b", surface_with(RGBA8, {{1, 1}}, 20)));
    return d;
  }

  // Object files by name with their status signatures.
  std::map<std::string, store::PathSignature> objects() const {
    std::map<std::string, store::PathSignature> out;
    for (const char* sub : {"tiles", "blobs"})
      for (const auto& e : fs::directory_iterator(bundle_ / sub))
        if (store::is_object_file_name(e.path().filename().string()))
          out.emplace(std::string(sub) + "/" + e.path().filename().string(),
                      **store::path_signature(e.path()));
    return out;
  }

  bool loads_as(const doc::Document& d) const {
    auto r = load_path_with(bundle_, {});
    return r && *r == d;
  }

  ostrel::test_support::TempFolder folder_{"ostrel-folder"};
  fs::path dir_, bundle_;
};

TEST_F(FolderSave, TemporariesOfEndedSavesGoAtTheNextSaveAndNothingElse) {
  const std::string dead = std::to_string(ostrel::format::test_support::ended_process());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  // Where each form of save writes its temporary files, and what may lie there: beside an archive
  // only its own temporaries are the save's, in a bundle's folders every one is.
  for (const fs::path& folder : {dir_, bundle_, bundle_ / "tiles"}) {
    fs::create_directories(folder);
    const std::set<std::string> others = {".other name." + dead + "-17.vbsave.tmp", ".." + dead + "-3.vbsave.tmp"};
    std::set<std::string> stale = {".a.qelpak." + dead + "-0.vbsave.tmp"};
    std::set<std::string> kept = {
        ".a.qelpak." + alive + "-0.vbsave.tmp",     ".a.qelpak." + self + "-99.vbsave.tmp",
        "a.qelpak." + dead + "-0.vbsave.tmp",       ".a.qelpak." + dead + "-x.vbsave.tmp",
        ".a.qelpak." + dead + "-0.vbsave.tmp.keep", "notes.txt"};
    (folder == dir_ ? kept : stale).insert(others.begin(), others.end());
    for (const auto& names : {stale, kept})
      for (const std::string& name : names) std::ofstream(folder / name) << "partial";
    fs::create_directory(folder / (".dir." + dead + "-1.vbsave.tmp"));
    fs::create_symlink(folder / "notes.txt", folder / (".link." + dead + "-2.vbsave.tmp"));

    store::QelpakWriter w;
    const fs::path target = folder == dir_ ? dir_ / "a.qelpak" : bundle_;
    ASSERT_TRUE(w.save_path(document(), target, {}));
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << folder << " " << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << folder << " " << name;
    EXPECT_TRUE(fs::is_directory(folder / (".dir." + dead + "-1.vbsave.tmp")));
    EXPECT_TRUE(fs::is_symlink(folder / (".link." + dead + "-2.vbsave.tmp")));
  }
}

TEST_F(FolderSave, PathChoosesTheForm) {
  store::QelpakWriter w;
  ASSERT_TRUE(w.save_path(document(), dir_ / "slash/", {}));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "slash" / "manifest.json"));
  fs::create_directory(dir_ / "existing");
  ASSERT_TRUE(w.save_path(document(), dir_ / "existing", {}));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "existing" / "manifest.json"));
  ASSERT_TRUE(w.save_path(document(), dir_ / "file", {}));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));
}

TEST_F(FolderSave, RepeatedSavesWriteOnlyWhatChanged) {
  doc::Document d = document();
  store::QelpakWriter w;
  w.recheck_budget = 1;  // one object read back per save
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  const auto first = objects();
  ASSERT_EQ(first.size(), 5u);

  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  EXPECT_EQ(objects(), first);  // nothing rewritten
  std::size_t reread = 0;
  for (const auto& [name, v] : w.verification->verified) reread += v.checked_at == 2;
  EXPECT_EQ(reread, 1u);

  // One tile edited: one new object, the old one removed, the rest untouched.
  d.layers[1].content.raster()->write_pixel(300, 300, std::vector<float>{1, 0, 0, 1});
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  const auto third = objects();
  EXPECT_EQ(third.size(), 5u);
  std::size_t kept = 0;
  for (const auto& [name, sig] : third) kept += first.contains(name) && first.at(name) == sig;
  EXPECT_EQ(kept, 4u);
  EXPECT_TRUE(loads_as(d));
}

// One RGBA layer whose tiles, each different, fill a canvas of `columns` × `rows` tiles.
doc::Document tiled_document(std::int32_t columns, std::int32_t rows) {
  doc::Document d("d", static_cast<std::uint32_t>(columns) * 256, static_cast<std::uint32_t>(rows) * 256,
                  color::ColorMode::Rgb, color::SampleType::U8);
  std::vector<geom::TileCoord> at;
  for (std::int32_t ty = 0; ty < rows; ++ty)
    for (std::int32_t tx = 0; tx < columns; ++tx) at.push_back({tx, ty});
  d.layers.push_back(raster_layer("a", surface_with(RGBA8, at, 30)));
  return d;
}

TEST_F(FolderSave, ObjectsBeyondOneGroupOfWritesAllArrive) {
  const doc::Document d = tiled_document(10, 7);
  store::QelpakWriter w;
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  EXPECT_EQ(objects().size(), 70u);
  EXPECT_TRUE(loads_as(d));
  for (const auto& entry : fs::recursive_directory_iterator(bundle_))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(FolderSave, ReadingBackFollowsWhatASaveWritesAndStillReachesEveryObject) {
  doc::Document d = tiled_document(4, 3);
  store::QelpakWriter w;  // the default budget would cover every object of this bundle
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  const auto checked_now = [&] {
    std::size_t n = 0;
    for (const auto& [name, v] : w.verification->verified) n += v.checked_at == w.verification->generation;
    return n;
  };

  // A one-tile edit writes one object and reads back about as much: one stored object, not all.
  d.layers[0].content.raster()->write_pixel(10, 10, std::vector<float>{1, 0, 0, 1});
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  EXPECT_EQ(checked_now(), 2u);

  // Damage the file's status does not show (the record is made to agree with it) is found in
  // time: every save reads back at least the longest unchecked object.
  const std::string victim = objects().rbegin()->first;
  { std::ofstream(bundle_ / victim, std::ios::trunc) << "garbage"; }
  w.verification->verified.at(victim).signature = **store::path_signature(bundle_ / victim);
  ASSERT_FALSE(loads_as(d));
  for (std::size_t save = 0; save < 12 && !loads_as(d); ++save)  // one save per object at most
    ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  EXPECT_TRUE(loads_as(d));
}

TEST_F(FolderSave, FreshWriterVerifiesAnIntactBundleWithoutRewriting) {
  const doc::Document d = document();
  ASSERT_TRUE(store::QelpakWriter{}.save_dir(d, bundle_, {}));
  const auto before = objects();
  store::QelpakWriter fresh;
  ASSERT_TRUE(fresh.save_dir(d, bundle_, {}));
  EXPECT_EQ(objects(), before);
  EXPECT_EQ(fresh.verification->verified.size(), before.size());
}

TEST_F(FolderSave, DamagedObjectIsRewritten) {
  const doc::Document d = document();
  store::QelpakWriter w;
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  const std::string victim = objects().begin()->first;
  { std::ofstream(bundle_ / victim, std::ios::trunc) << "garbage"; }
  ASSERT_FALSE(load_path_with(bundle_, {}));
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  EXPECT_TRUE(loads_as(d));
}

TEST_F(FolderSave, StrayFilesStayAndImagesFollowTheSave) {
  const doc::Document d = document();
  store::QelpakWriter w;
  store::SaveOptions with_images;
  with_images.thumbnail = store::RgbaImage{std::vector<std::uint8_t>(16, 255), 2, 2};
  ASSERT_TRUE(w.save_dir(d, bundle_, with_images));
  ASSERT_TRUE(fs::exists(bundle_ / "thumb.png"));
  const std::string upper = std::string(64, 'A') + ".zst";
  { std::ofstream(bundle_ / "tiles" / upper) << "x"; }
  { std::ofstream(bundle_ / "tiles" / "notes.txt") << "x"; }
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));
  EXPECT_FALSE(fs::exists(bundle_ / "thumb.png"));
  EXPECT_TRUE(fs::exists(bundle_ / "tiles" / upper));
  EXPECT_TRUE(fs::exists(bundle_ / "tiles" / "notes.txt"));
  ASSERT_TRUE(w.save_dir(d, bundle_, {}));  // no thumbnail to remove: no failure
  EXPECT_TRUE(loads_as(d));
}

TEST_F(FolderSave, LinkedTilesFolderIsRefused) {
  const doc::Document d = document();
  ASSERT_TRUE(store::QelpakWriter{}.save_dir(d, bundle_, {}));
  fs::create_directory(dir_ / "elsewhere");
  fs::remove_all(bundle_ / "tiles");
  fs::create_directory_symlink(dir_ / "elsewhere", bundle_ / "tiles");
  auto r = store::QelpakWriter{}.save_dir(d, bundle_, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("I/O: refusing directory bundle save: "))
      << r.error().message();
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// A save through a folder handle reaches the folder it was opened on and nothing else: the folder
// moved away and a link to another one left at its name changes nothing, and links planted inside
// are refused with the folder named as the caller named it.
TEST_F(FolderSave, SavesThroughTheFolderHandleOnly) {
  doc::Document d = document();
  fs::create_directories(bundle_);
  const int fd = ::open(bundle_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  store::QelpakWriter w;
  ASSERT_TRUE(w.save_dir_at(d, fd, "shown", {}));
  EXPECT_TRUE(loads_as(d));
  const auto first = objects();
  ASSERT_TRUE(w.save_dir_at(d, fd, "shown", {}));
  EXPECT_EQ(objects(), first);

  const fs::path moved = dir_ / "moved", elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::rename(bundle_, moved);
  fs::create_directory_symlink(elsewhere, bundle_);
  d.layers[1].content.raster()->write_pixel(300, 300, std::vector<float>{1, 0, 0, 1});
  ASSERT_TRUE(w.save_dir_at(d, fd, "shown", {}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  auto loaded = load_path_with(moved, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(*loaded == d);

  for (const char* sub : {"tiles", "blobs", "composite"}) {
    fs::rename(moved / sub, dir_ / "kept");
    fs::create_directory_symlink(elsewhere, moved / sub);
    auto r = store::QelpakWriter{}.save_dir_at(d, fd, "shown", {});
    ASSERT_FALSE(r) << sub;
    EXPECT_EQ(r.error().message(), "I/O: refusing directory bundle save: shown/" + std::string(sub) +
                                       " is a symlink or not a directory");
    fs::remove(moved / sub);
    fs::rename(dir_ / "kept", moved / sub);
  }
  const std::string object = first.begin()->first;
  fs::remove(moved / object);
  fs::create_symlink(elsewhere / "x", moved / object);
  auto r = store::QelpakWriter{}.save_dir_at(d, fd, "shown", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "I/O: refusing directory bundle save: shown/" + object + " is a symlink or not a regular file");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A document the bundle cannot hold is refused before anything is made on disk.
TEST_F(FolderSave, ADocumentThatCannotBeStoredLeavesNoFolder) {
  doc::Document d = document();
  d.resolution_dpi = std::numeric_limits<float>::quiet_NaN();
  store::QelpakWriter w;
  const auto r = w.save_path(d, dir_ / "fresh/", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FormatError::Kind::NonFinite);
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
}

struct Killed {};

TEST_F(FolderSave, StoppedAtAnyFileStepLeavesAWholeBundle) {
  using store::detail::BundleWriteStep;
  const doc::Document old_doc = document();
  doc::Document new_doc = document();
  new_doc.layers[0].content.raster()->write_pixel(10, 10, std::vector<float>{0, 1, 0, 1});
  new_doc.layers.push_back(raster_layer("c", surface_with(RGBA8, {{2, 1}}, 30)));

  bool completed = false;
  for (int at = 0; !completed; ++at) {
    fs::remove_all(bundle_);
    ASSERT_TRUE(store::QelpakWriter{}.save_dir(old_doc, bundle_, {}));
    store::QelpakWriter w;
    int calls = 0;
    {
      store::detail::BundleWriteFaultScope scope([&](BundleWriteStep) -> std::optional<IoError> {
        if (calls++ == at) throw Killed{};
        return std::nullopt;
      });
      try {
        completed = static_cast<bool>(w.save_dir(new_doc, bundle_, {}));
      } catch (const Killed&) {
      }
    }
    auto loaded = load_path_with(bundle_, {});
    ASSERT_TRUE(loaded) << "stopped at step " << at << ": " << loaded.error().message();
    EXPECT_TRUE(*loaded == old_doc || *loaded == new_doc) << at;
    // The next save with the same writer finishes the job.
    ASSERT_TRUE(w.save_dir(new_doc, bundle_, {})) << at;
    EXPECT_TRUE(loads_as(new_doc)) << at;
    ASSERT_LT(at, 200);
  }
}

}  // namespace
