// File steps of a folder bundle: nothing is written or removed through a symbolic link or outside
// the bundle, a failed or stopped write leaves the old file whole, and removals go through the
// folder handles taken when the cleanup began.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/base/testing/pattern.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/store/bundle_files.hpp"
#include "store/bundle_write_fault.hpp"

using namespace ostrel::format;
using namespace ostrel::format::store;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string, the same as an empty file, so the tests
// compare against real text or check existence separately.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Success becomes an empty string, so comparing with "" makes a failing test print the actual
// message. It takes any result type whose error has a message(), whatever value that result
// carries.
std::string error_text(const auto& r) {
  return r ? std::string() : r.error().message();
}

// The tests compare the whole message, so the path must be spelled here exactly as it was passed
// to the call under test.
std::string refusal(const fs::path& p) {
  return "I/O: refusing directory bundle save: " + p.string() + " is a symlink or not a regular file";
}
// Differs from refusal() only in its last word, which lets a test tell whether a folder on the way
// or the target itself was turned down.
std::string folder_refusal(const fs::path& p) {
  return "I/O: refusing directory bundle save: " + p.string() + " is a symlink or not a directory";
}

// Meets the object name rule: 64 lowercase hex digits and ".zst". The tests store short texts such
// as "z" or "tile" under it, so these file steps do not depend on the name matching the content.
const std::string OBJECT = std::string(64, 'a') + ".zst";

// A bundle folder (canonical) with its three subfolders, and a folder outside it.
struct Bundle {
  fs::path base;
  fs::path root;
  fs::path outside;
  Bundle() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-bundle-XXXXXX").string();
    // mkdtemp fills in the X characters within tmpl, so the string has to be writable. The result
    // is made canonical because a root reached through a link is refused, and a linked system temp
    // folder would then fail every test.
    base = fs::canonical(::mkdtemp(tmpl.data()));
    root = base / "doc.qelpak";
    outside = base / "elsewhere";
    for (const char* sub : {"tiles", "blobs", "composite"}) fs::create_directories(root / sub);
    fs::create_directories(outside);
  }
  // Both root and outside lie under base, so this clears everything. remove_all deletes a symbolic
  // link itself and does not follow it.
  ~Bundle() { fs::remove_all(base); }
  // Sorted because directory iteration has no fixed order. Dot files are listed too, so a
  // temporary file left behind shows up in any exact comparison. Subfolders are named but not
  // entered.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Thrown from a fault hook to stand for a save that stops dead at a step. Unlike a returned
// IoError, it unwinds through the write instead of being handled as a file error.
struct Killed {};

}  // namespace

TEST(BundleFiles, WritesAndReplacesFilesInPlace) {
  Bundle b;
  const auto manifest = b.root / "manifest.json";
  ASSERT_EQ(error_text(write_bundle_file(b.root, manifest, bytes_of("{}"))), "");
  EXPECT_EQ(contents(manifest), "{}");
  ::chmod(manifest.c_str(), 0604);
  ASSERT_EQ(error_text(write_bundle_file(b.root, manifest, bytes_of("{\"v\":1}"))), "");
  EXPECT_EQ(contents(manifest), "{\"v\":1}");
  struct stat st {};
  ::stat(manifest.c_str(), &st);
  // The mask drops the file type bits. 0604 is a mode a newly created file would hardly get by
  // itself, so finding it again shows that the replacement took over the old file's permissions.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  ASSERT_EQ(error_text(write_bundle_file(b.root, b.root / "tiles" / OBJECT, bytes_of("z"))), "");
  // Empty content is a valid write, not an error.
  ASSERT_EQ(error_text(write_bundle_file(b.root, b.root / "composite" / "preview.png", {})), "");
  EXPECT_EQ(b.names(b.root), (std::vector<std::string>{"blobs", "composite", "manifest.json", "tiles"}));
  EXPECT_EQ(b.names(b.root / "tiles"), std::vector<std::string>{OBJECT});
}

TEST(BundleFiles, RefusesLinksAndPlacesOutsideTheBundle) {
  Bundle b;
  // "tiles" swapped for a link to another folder.
  fs::rename(b.root / "tiles", b.base / "tiles-real");
  // The link leads to a real, writable folder, so the write could succeed if links were followed.
  // The refusal names the linked folder, not the object file below it.
  fs::create_symlink(b.outside, b.root / "tiles");
  EXPECT_EQ(error_text(write_bundle_file(b.root, b.root / "tiles" / OBJECT, bytes_of("x"))),
            folder_refusal(b.root / "tiles"));
  EXPECT_TRUE(fs::is_empty(b.outside));

  // A link at the manifest, even one to a file inside the bundle.
  put(b.root / "real.json", "{}");
  fs::create_symlink(b.root / "real.json", b.root / "manifest.json");
  EXPECT_EQ(error_text(validate_bundle_file(b.root, b.root / "manifest.json")),
            refusal(b.root / "manifest.json"));
  EXPECT_EQ(error_text(write_bundle_file(b.root, b.root / "manifest.json", bytes_of("new"))),
            refusal(b.root / "manifest.json"));
  EXPECT_EQ(contents(b.root / "real.json"), "{}");

  // A pipe would hang a reader; a folder is not a file.
  ASSERT_EQ(::mkfifo((b.root / "thumb.png").c_str(), 0600), 0);
  EXPECT_EQ(error_text(validate_bundle_file(b.root, b.root / "thumb.png")), refusal(b.root / "thumb.png"));
  // The folder carries a valid object name, so what is refused is its type and not its name.
  fs::create_directory(b.root / "blobs" / OBJECT);
  EXPECT_EQ(error_text(validate_bundle_file(b.root, b.root / "blobs" / OBJECT)),
            refusal(b.root / "blobs" / OBJECT));

  // Refused by place: outside the root, in a subfolder the bundle does not have, a path that
  // climbs back to the root itself, one level too deep, and an unrelated absolute path. Most of
  // these do not exist on disk, so a missing file is no excuse for a wrong place.
  const fs::path outside_targets[] = {b.outside / "x.json", b.root / "other" / "x.json",
                                      b.root / "tiles" / "..", b.root / "blobs" / "deeper" / OBJECT,
                                      fs::path("/etc/passwd")};
  for (const auto& t : outside_targets)
    EXPECT_EQ(error_text(validate_bundle_file(b.root, t)), refusal(t)) << t;
  // Written another way, the same place is still the bundle.
  EXPECT_EQ(error_text(validate_bundle_file(b.root, fs::path(b.root.string() + "//./composite/preview.png"))),
            "");
  // A folder reached through a link higher up is not where it claims to be.
  fs::create_symlink(b.base, b.outside / "via");
  // The last component is a real folder and the link sits in the middle of the path, so checking
  // the root alone for being a link would not catch it. The message names the root, not the
  // manifest.
  const fs::path indirect = b.outside / "via" / "doc.qelpak";
  EXPECT_EQ(error_text(validate_bundle_file(indirect, indirect / "manifest.json")), refusal(indirect));
}

TEST(BundleFiles, SkipsLeftoverTemporaryFilesUpToEight) {
  Bundle b;
  const auto manifest = b.root / "manifest.json";
  put(manifest, "old");
  // Reads the running number out of a freshly made temporary name. Making the name uses that
  // number up: if this returns 7, the next write tries 8 first. Call it right before planting
  // leftovers, since writes in between move the number on.
  const auto counter = [] {
    return std::stoull(
        ostrel::test_support::Pattern(R"(-([0-9]+)\.vbsave\.tmp$)").search(atomic::temp_name("manifest.json")).value()[1]);
  };
  // The name has to match what the next write in this process will pick, hence the own process id
  // and the exact number.
  const auto leftover = [&](std::uint64_t n) {
    put(b.root / (".manifest.json." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".vbsave.tmp"),
        "");
  };
  leftover(counter() + 1);
  EXPECT_EQ(error_text(write_bundle_file(b.root, manifest, bytes_of("new"))), "");
  EXPECT_EQ(contents(manifest), "new");

  const std::uint64_t n = counter();
  // Occupies every name the write will try. With n = 20, the files 21 to 28 exist and the write
  // gives up after the eighth, whereas the single leftover above was simply skipped.
  for (std::uint64_t i = 1; i <= 8; ++i) leftover(n + i);
  auto r = write_bundle_file(b.root, manifest, bytes_of("newer"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "I/O: could not create a temporary file beside " + manifest.string());
  // The message speaks only of the target, while the underlying kind still tells that the names
  // were taken.
  EXPECT_EQ(r.error().get_if<FormatError::Io>()->error.kind(), IoKind::AlreadyExists);
  EXPECT_EQ(contents(manifest), "new");
}

TEST(BundleFiles, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  using detail::BundleWriteStep;
  // Steps before the rename. A failure at any of them reaches the caller, keeps the old manifest
  // and removes the temporary file.
  for (BundleWriteStep step :
       {BundleWriteStep::Create, BundleWriteStep::CheckTemp, BundleWriteStep::Revalidate,
        BundleWriteStep::Write, BundleWriteStep::Flush, BundleWriteStep::BeforeRename}) {
    Bundle b;
    const auto manifest = b.root / "manifest.json";
    put(manifest, "old");
    // The hook is asked at each step: a returned error makes that step fail, and nullopt lets it
    // go on. It stays in force until the scope object is destroyed at the end of the iteration.
    detail::BundleWriteFaultScope scope([step](BundleWriteStep at) -> std::optional<IoError> {
      if (at == step) return IoError::from_errno(ENOSPC);
      return std::nullopt;
    });
    auto r = write_bundle_file(b.root, manifest, bytes_of("the new manifest"));
    ASSERT_FALSE(r) << static_cast<int>(step);
    EXPECT_EQ(r.error().message(), "I/O: " + IoError::from_errno(ENOSPC).message());
    EXPECT_EQ(contents(manifest), "old");
    EXPECT_EQ(b.names(b.root), (std::vector<std::string>{"blobs", "composite", "manifest.json", "tiles"}))
        << static_cast<int>(step);
  }
  // Failures at these two steps are tolerated: the write reports success and the new content is in
  // place.
  for (BundleWriteStep step : {BundleWriteStep::Permissions, BundleWriteStep::SyncFolder}) {
    Bundle b;
    put(b.root / "manifest.json", "old");
    detail::BundleWriteFaultScope scope([step](BundleWriteStep at) -> std::optional<IoError> {
      if (at == step) return IoError::from_errno(EIO);
      return std::nullopt;
    });
    EXPECT_EQ(error_text(write_bundle_file(b.root, b.root / "manifest.json", bytes_of("new"))), "");
    EXPECT_EQ(contents(b.root / "manifest.json"), "new");
  }
}

TEST(BundleFiles, AStopAtAnyStepLeavesAWholeFile) {
  using detail::BundleWriteStep;
  for (BundleWriteStep step :
       {BundleWriteStep::Create, BundleWriteStep::CheckTemp, BundleWriteStep::Revalidate,
        BundleWriteStep::Write, BundleWriteStep::Flush, BundleWriteStep::Permissions,
        BundleWriteStep::BeforeRename, BundleWriteStep::SyncFolder}) {
    Bundle b;
    const auto manifest = b.root / "manifest.json";
    put(manifest, "old");
    {
      // The scope sits in its own block so that the hook is gone before the follow-up write below,
      // which would otherwise be stopped at the same step.
      detail::BundleWriteFaultScope scope([step](BundleWriteStep at) -> std::optional<IoError> {
        if (at == step) throw Killed{};
        return std::nullopt;
      });
      EXPECT_THROW((void)write_bundle_file(b.root, manifest, bytes_of("the new manifest")), Killed);
    }
    // SyncFolder comes after the rename, so a stop there already shows the new file. A stop at any
    // other step, BeforeRename included, still shows the old one.
    EXPECT_EQ(contents(manifest), step == BundleWriteStep::SyncFolder ? "the new manifest" : "old")
        << static_cast<int>(step);
    // What a stopped write leaves does not block the next one.
    EXPECT_EQ(error_text(write_bundle_file(b.root, manifest, bytes_of("after"))), "");
    EXPECT_EQ(contents(manifest), "after");
  }
}

// A save stages its files first and places them later: until placed a target keeps its old bytes,
// and a staged file dropped unplaced (a save that failed on the way) leaves nothing behind.
TEST(BundleFiles, StagedFilesReplaceTheirTargetsOnlyWhenPlaced) {
  Bundle b;
  const auto manifest = b.root / "manifest.json";
  const auto tile = b.root / "tiles" / OBJECT;
  put(manifest, "old");
  auto staged_manifest = stage_bundle_file(b.root, manifest, bytes_of("new"));
  ASSERT_TRUE(staged_manifest) << staged_manifest.error().message();
  {
    auto staged_tile = stage_bundle_file(b.root, tile, bytes_of("tile"));
    ASSERT_TRUE(staged_tile);
    EXPECT_EQ(contents(manifest), "old");
    // The single entry is the temporary file, since the tile has not been placed. It goes when
    // staged_tile leaves this block.
    EXPECT_EQ(b.names(b.root / "tiles").size(), 1u);
  }
  EXPECT_TRUE(b.names(b.root / "tiles").empty());
  EXPECT_EQ(b.names(b.root).size(), 5u);  // the staged manifest's temporary file among them
  ASSERT_EQ(error_text(place_bundle_file(*staged_manifest)), "");
  EXPECT_EQ(contents(manifest), "new");
  EXPECT_EQ(b.names(b.root), (std::vector<std::string>{"blobs", "composite", "manifest.json", "tiles"}));
  // A target made a link after staging is refused when placed, and the temporary file goes.
  auto staged_again = stage_bundle_file(b.root, manifest, bytes_of("newer"));
  ASSERT_TRUE(staged_again);
  fs::remove(manifest);
  // The link dangles, so a write that followed it would create "x" outside the bundle. Placing
  // therefore has to check the target again and cannot rely on the check made when staging.
  fs::create_symlink(b.outside / "x", manifest);
  EXPECT_EQ(error_text(place_bundle_file(*staged_again)), refusal(manifest));
  EXPECT_EQ(b.names(b.root), (std::vector<std::string>{"blobs", "composite", "manifest.json", "tiles"}));
  EXPECT_FALSE(fs::exists(b.outside / "x"));
}

TEST(BundleFiles, RemovesOnlyImagesAndObjectFiles) {
  Bundle b;
  for (const auto& p : {b.root / "thumb.png", b.root / "composite" / "preview.png", b.root / "tiles" / OBJECT,
                        b.root / "blobs" / OBJECT, b.root / "composite" / "other.png",
                        b.root / "tiles" / "notes.zst", b.root / "manifest.json"})
    put(p, "x");
  auto gc = BundleGc::open(b.root);
  ASSERT_TRUE(gc) << error_text(gc);
  for (const auto& p : {b.root / "thumb.png", b.root / "composite" / "preview.png", b.root / "tiles" / OBJECT,
                        b.root / "blobs" / OBJECT}) {
    EXPECT_EQ(error_text(remove_bundle_file(b.root, p, *gc)), "") << p;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  const struct {
    fs::path target;
    std::string rel;
  } refused[] = {
      {b.root / "composite" / "other.png", "composite/other.png"},
      {b.root / "tiles" / "notes.zst", "tiles/notes.zst"},
      {b.root / "tiles" / (std::string(64, 'A') + ".zst"), "tiles/" + std::string(64, 'A') + ".zst"},
      {b.root / "manifest.json", "manifest.json"},
  };
  // The target with uppercase digits was not created, yet it gets the same message as the existing
  // files, so the name decides and not what is on disk.
  for (const auto& c : refused) {
    EXPECT_EQ(error_text(remove_bundle_file(b.root, c.target, *gc)),
              "unsupported .ostrel feature: invalid bundle cleanup target: " + c.rel);
  }
  EXPECT_TRUE(fs::exists(b.root / "manifest.json"));
  // A target outside the root gets the general path refusal, not the cleanup message.
  EXPECT_EQ(error_text(remove_bundle_file(b.root, b.outside / "thumb.png", *gc)),
            refusal(b.outside / "thumb.png"));
}

TEST(BundleFiles, RemovalsGoThroughTheHandlesTakenAtTheStart) {
  Bundle b;
  put(b.root / "tiles" / OBJECT, "old object");
  auto gc = BundleGc::open(b.root);
  ASSERT_TRUE(gc);
  // The folder is moved away and a new one takes its name: the handle still names the old one.
  fs::rename(b.root / "tiles", b.root / "tiles-moved");
  fs::create_directory(b.root / "tiles");
  put(b.root / "tiles" / OBJECT, "new object");
  // The path names the new folder, but the file is removed relative to the handle. The old object
  // disappears from tiles-moved and the new one with the same name survives.
  EXPECT_EQ(error_text(remove_bundle_file(b.root, b.root / "tiles" / OBJECT, *gc)), "");
  EXPECT_FALSE(fs::exists(b.root / "tiles-moved" / OBJECT));
  EXPECT_EQ(contents(b.root / "tiles" / OBJECT), "new object");

  // Handles are never opened through a link.
  fs::remove_all(b.root / "blobs");
  fs::create_symlink(b.outside, b.root / "blobs");
  auto refused = BundleGc::open(b.root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FormatError::Kind::Io);
  fs::create_symlink(b.root, b.base / "root-link");
  EXPECT_FALSE(BundleGc::open(b.base / "root-link"));
  // The length 6 keeps the zero byte inside the path. A C call would stop at it and open "/tmp"
  // instead, so such a path has to fail with EINVAL.
  EXPECT_EQ(error_text(BundleGc::open(fs::path(std::string("/tmp\0x", 6)))),
            "I/O: " + IoError::from_errno(EINVAL).message());
}

TEST(BundleFiles, PlainFileAndFolderChecks) {
  Bundle b;
  put(b.root / "file", "x");
  // Each link leads to the kind of entry its check accepts, so it can be refused only for being a
  // link.
  fs::create_symlink(b.root / "file", b.root / "file-link");
  fs::create_symlink(b.root / "tiles", b.root / "dir-link");
  EXPECT_EQ(error_text(plain_file_or_missing(b.root / "file")), "");
  // A missing entry passes, because a first save has nothing there yet.
  EXPECT_EQ(error_text(plain_file_or_missing(b.root / "nothing")), "");
  EXPECT_EQ(error_text(plain_file_or_missing(b.root / "file-link")), refusal(b.root / "file-link"));
  EXPECT_EQ(error_text(plain_file_or_missing(b.root / "tiles")), refusal(b.root / "tiles"));
  EXPECT_EQ(error_text(plain_directory_or_missing(b.root / "tiles")), "");
  EXPECT_EQ(error_text(plain_directory_or_missing(b.root / "nothing")), "");
  EXPECT_EQ(error_text(plain_directory_or_missing(b.root / "dir-link")), folder_refusal(b.root / "dir-link"));
  EXPECT_EQ(error_text(plain_directory_or_missing(b.root / "file")), folder_refusal(b.root / "file"));
  const FormatError e = unsafe_bundle_entry("/x/y");
  EXPECT_EQ(e.get_if<FormatError::Io>()->error.kind(), IoKind::InvalidData);
}

TEST(BundleFiles, PathSignaturesTellChangedFiles) {
  Bundle b;
  const auto p = b.root / "manifest.json";
  // The result has two layers: the outer one tells whether the lookup worked, the inner one
  // whether a file exists. A missing file is a success without a signature, while a folder is an
  // error.
  auto none = path_signature(p);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(error_text(path_signature(b.root / "tiles")), refusal(b.root / "tiles"));

  put(p, "12345");
  auto first = path_signature(p);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size, 5u);
  EXPECT_EQ(path_signature(p).value(), *first);
  // Writes the same five bytes again, so size cannot tell the two apart. The signatures must still
  // differ because the rename put another file at the path.
  ASSERT_TRUE(write_bundle_file(b.root, p, bytes_of("12345")));
  auto second = path_signature(p);
  ASSERT_TRUE(second && *second);
  EXPECT_NE(**second, **first) << "a replaced file is another file";
}

TEST(BundleFiles, ObjectFileNames) {
  EXPECT_TRUE(is_object_file_name(OBJECT));
  // Each rejected name breaks one rule: the extension, the length of 64, or lowercase digits.
  EXPECT_FALSE(is_object_file_name(std::string(64, 'a') + ".zsd"));
  EXPECT_FALSE(is_object_file_name(std::string(63, 'a') + ".zst"));
  EXPECT_FALSE(is_object_file_name(std::string(64, 'F') + ".zst"));
}
