/*
 * Checks that automation requests reach files only beneath the roots they were given, and how
 * reads, writes and export sequences behave there. The path tests hand plain text to
 * relative_path() and request_path(); the others open an AuthorizedWorkspace on a TempFolder, call
 * it, and then look at the disk itself. Many refusals are compared as whole texts, so a change of
 * wording in the library fails here. Replacement files and export sequences take effect through
 * commit(), and their inner scopes end before the disk is checked because dropping the object is
 * what cleans up.
 */
#include "ostrel/automation/workspace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ostrel/base/testing/private_nodes.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Builds the full refusal text. The path is quoted as the caller spelled it, not as the code
// cleaned it up, so an absolute request shows its absolute form.
std::string rejected(std::string_view reason, std::string_view path) {
  return "automation path rejected: " + std::string(reason) + ": `" + std::string(path) + "`";
}

TEST(Workspace, RelativePathPolicy) {
  struct Case {
    const char* path;
    const char* reason;  // null: accepted
  };
  // The accepted rows mark the edges of the device rule: a number outside 1 to 9 (`COM0`, `com10`)
  // is an ordinary name, and `.nul` has nothing before its dot. The refused ones show that case
  // does not matter and that an extension does not help: `nul.txt` is judged by `nul`. Three dots
  // count as a name ending in a dot, not as parent traversal.
  const Case cases[] = {
      {"a.png", nullptr},
      {"sub/a.png", nullptr},
      {"com10.png", nullptr},
      {"COM0.png", nullptr},
      {".nul", nullptr},
      {"", "path is empty"},
      {"a/../b.png", "parent traversal is not allowed"},
      {"./a.png", "`.` path components are not allowed"},
      {"a//b.png", "empty path components are not allowed"},
      {"a/", "empty path components are not allowed"},
      {"a\\b.png", "alternate separators are not allowed; use `/`"},
      {"c:x.png", "drive, device and stream prefixes are not allowed"},
      {"/a.png", "absolute paths are not allowed"},
      {"nul.txt", "reserved device names are not allowed"},
      {"Com1.png", "reserved device names are not allowed"},
      {"lpt9", "reserved device names are not allowed"},
      {"CONIN$", "reserved device names are not allowed"},
      {"clock$.dat", "reserved device names are not allowed"},
      {"photo.", "path components ending in a dot or space are not allowed"},
      {"photo ", "path components ending in a dot or space are not allowed"},
      {"...", "path components ending in a dot or space are not allowed"},
  };
  for (const Case& c : cases) {
    auto result = relative_path(c.path);
    if (!c.reason) {
      // An unexpected refusal shows up as `<refused>` against the path, so the loop goes on to the
      // next row.
      EXPECT_EQ(result.value_or("<refused>"), c.path);
    } else {
      // Stops here if the path was accepted, since there would be no error to compare below.
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), AutomationError::message(rejected(c.reason, c.path)));
    }
  }
}

TEST(Workspace, AbsolutePathsInsideTheRoot) {
  // The second member is null, so these cases give request_path() nothing but the root's text to
  // work with.
  const std::optional<RootCapability> root = RootCapability{"/data/ws", nullptr};
  EXPECT_EQ(request_path("a.png", root).value(), "a.png");
  EXPECT_EQ(request_path("/data/ws/a.png", root).value(), "a.png");
  // Beneath an absolute root, doubled separators and `.` are dropped, while the relative spellings
  // `a//b.png` and `./a.png` are refused by the test above.
  EXPECT_EQ(request_path("/data/ws//./a.png", root).value(), "a.png");
  EXPECT_EQ(request_path("/data/ws/./a//b.png", root).value(), "a/b.png");
  const std::string outside = "absolute paths must be inside the automation root";
  // The root must match by whole components: `/data/wsx/a.png` begins with the same eight
  // characters as `/data/ws` and is still outside.
  EXPECT_EQ(request_path("/data/wsx/a.png", root).error().text(), rejected(outside, "/data/wsx/a.png"));
  EXPECT_EQ(request_path("/data", root).error().text(), rejected(outside, "/data"));
  // The root itself is inside, but taking it off leaves no name to act on.
  EXPECT_EQ(request_path("/data/ws", root).error().text(), rejected("path is empty", "/data/ws"));
  // `..` is refused rather than resolved; resolving it would give `/data/x`, outside the root.
  EXPECT_EQ(request_path("/data/ws/../x", root).error().text(),
            rejected("parent traversal is not allowed", "/data/ws/../x"));
  // A trailing separator names a folder, as it does in the relative form, not a file of that name.
  for (const auto& [path, reason] : {std::pair{"/data/ws/a.png/", "empty path components are not allowed"},
                                     std::pair{"/data/ws/", "path is empty"}}) {
    // Taking off `/data/ws` leaves `a.png/`, which ends in an empty component, or just `/`, which
    // has no name in it at all.
    const auto refused = request_path(path, root);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().text(), rejected(reason, path));
  }
  // With no root an absolute path is refused before the missing authority is noticed.
  EXPECT_EQ(request_path("/a.png", std::nullopt).error().text(), rejected("absolute paths are not allowed", "/a.png"));
}

TEST(Workspace, Roots) {
  TempFolder dir;
  dir.put("file", "x");
  // An empty root is an error, unlike std::nullopt, which means that no such root is given.
  EXPECT_EQ(AuthorizedWorkspace::open(std::string(), std::nullopt).error(),
            AutomationError::message("automation read root is empty"));
  auto not_dir = AuthorizedWorkspace::open(std::nullopt, dir / "file");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().kind(), AutomationError::Kind::Io);
  // Only the start is compared, as the system's own reason follows the colon.
  EXPECT_TRUE(not_dir.error().message().starts_with("I/O: cannot open automation write root `" + (dir / "file") + "`: "))
      << not_dir.error().message();

  // Opening with neither root succeeds; the lack shows when a file is asked for. The form of the
  // path is judged first, so `/a.png` is refused for being absolute and not for the missing read
  // root.
  auto none = AuthorizedWorkspace::open(std::nullopt, std::nullopt).value();
  EXPECT_EQ(none.read("a.png").error(), no_read_authority());
  EXPECT_EQ(none.write("a.png", {}).error(), no_write_authority());
  EXPECT_EQ(none.read("/a.png").error().text(), rejected("absolute paths are not allowed", "/a.png"));

  // The root is kept as spelled, made absolute, without "." and doubled separators.
  auto spelled = AuthorizedWorkspace::open(dir.path().string() + "//./", std::nullopt).value();
  EXPECT_EQ(spelled.read_root()->path, dir.path().string());
}

TEST(Workspace, Reads) {
  TempFolder root, outside;
  root.put("a.png", "pixels");
  root.put("sub/b.txt", "");
  outside.put("secret", "do not read");
  // Three kinds of link: one that leaves the root, one that stays in it, and a linked folder in
  // the middle of a path. The last would get past a check made on the final component alone.
  fs::create_symlink(outside / "secret", root / "out-link");
  fs::create_symlink(root / "a.png", root / "in-link");
  fs::create_directory_symlink(outside.path(), root / "out-dir");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  const auto ws = AuthorizedWorkspace::open(root.path().string(), std::nullopt).value();

  EXPECT_EQ(ws.read("a.png").value(), std::vector<std::uint8_t>({'p', 'i', 'x', 'e', 'l', 's'}));
  // The absolute spelling reaches the same file, whose content `pixels` is 6 bytes.
  EXPECT_EQ(ws.read(root / "a.png").value().size(), 6u);
  // An empty file is a successful read of no bytes, not an error.
  EXPECT_TRUE(ws.read("sub/b.txt").value().empty());
  EXPECT_EQ(ws.read("sub").error(), AutomationError::message("automation read path is not a regular file: `sub`"));
  // A FIFO answers at once instead of holding the session until a writer comes.
  EXPECT_EQ(ws.read("fifo").error(), AutomationError::message("automation read path is not a regular file: `fifo`"));
  // No link is followed, whether it leads out of the root or stays inside.
  for (const char* link : {"out-link", "in-link", "out-dir/secret"})
    EXPECT_EQ(ws.read(link).error().text(), rejected("symbolic links are not followed", link)) << link;
  // When only the last component is missing, the system's error text is passed on. When a folder
  // on the way is missing, the message names the first one that is not there: `no`, not `no/such`.
  const auto missing = ws.read("nope.png");
  EXPECT_EQ(missing.error().kind(), AutomationError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "automation read `nope.png` failed: No such file or directory");
  EXPECT_EQ(ws.read("no/such/nope.png").error().text(),
            "automation read `no/such/nope.png` failed: the folder `no` does not exist beneath the read root");
}

TEST(Workspace, WritesReplaceAtomicallyAndKeepThePermissions) {
  TempFolder root;
  const auto ws = AuthorizedWorkspace::open(std::nullopt, root.path().string()).value();
  const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};

  // A write does not make missing folders, and the check on the disk afterwards shows that the
  // failed attempt left none behind. export_sequence() differs: it makes its folder.
  const auto missing_folder = ws.write("out/a.png", bytes);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message(),
            "I/O: automation write `out/a.png` failed: the folder `out` does not exist beneath the write root");
  EXPECT_FALSE(fs::exists(root / "out"));

  root.put("private.txt", "old");
  // The mode is set to one that a newly made file would not normally get, so finding 0600
  // afterwards shows that it was carried over from the old file.
  ASSERT_EQ(::chmod((root / "private.txt").c_str(), 0600), 0);
  ASSERT_TRUE(ws.write("private.txt", bytes));
  EXPECT_EQ(root.get("private.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((root / "private.txt").c_str(), &st), 0);
  // The mask takes off the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link at the target is refused as one on the way is: neither it nor what it names changes.
  TempFolder outside;
  outside.put("victim", "keep");
  fs::create_symlink(outside / "victim", root / "link.png");
  const auto linked = ws.write("link.png", bytes);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "automation path rejected: symbolic links are not followed: `link.png`");
  EXPECT_EQ(outside.get("victim"), "keep");
  EXPECT_TRUE(fs::is_symlink(root / "link.png"));

  // By now one write has succeeded and two have been refused; none of them may leave its temporary
  // in the root.
  for (const auto& entry : fs::directory_iterator(root.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".vbsave.tmp")) << entry.path();
}

// A file made piece by piece: the bytes go to a temporary beside it, a writer may go back over what
// it wrote, and only commit() puts it in place, keeping the permissions of the file it replaces; one
// dropped before then leaves the old file and nothing beside it. An export sequence's file is made
// in place and still goes when the sequence is not committed.
TEST(Workspace, FilesMadePieceByPieceAppearOnlyWhenCommitted) {
  TempFolder root;
  const auto ws = AuthorizedWorkspace::open(std::nullopt, root.path().string()).value();
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  // Counts the temporaries lying directly in the root: 1 while a replacement is open, 0 once it is
  // committed or dropped.
  const auto beside = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(root.path()))
      n += entry.path().string().ends_with(".vbsave.tmp");
    return n;
  };
  root.put("kept.tif", "old");
  ASSERT_EQ(::chmod((root / "kept.tif").c_str(), 0600), 0);
  {
    auto file = ws.replace("kept.tif").value();
    // append(), overwrite() and drop_all() give something that tests true when they fail, so
    // EXPECT_FALSE means success here. commit() is the other way round.
    EXPECT_FALSE(file.append(bytes("head ")));
    EXPECT_FALSE(file.append(bytes("body")));
    // The first argument is the offset from the start of the file: four bytes at 0 turn `head
    // body` into `HEAD body` and leave the length as it was.
    EXPECT_FALSE(file.overwrite(0, bytes("HEAD")));
    // Until commit() the target still holds its old content, though the new bytes have been
    // written.
    EXPECT_EQ(root.get("kept.tif"), "old");
    EXPECT_EQ(beside(), 1u);
  }
  // The scope ended without commit(), which drops the replacement and removes its temporary.
  EXPECT_EQ(root.get("kept.tif"), "old");
  EXPECT_EQ(beside(), 0u);
  {
    auto file = ws.replace("kept.tif").value();
    EXPECT_FALSE(file.append(bytes("never")));
    // Throws away what was appended so far and starts again at offset 0. If `never` stayed, the
    // next append would give `neverhead body` and the overwrite would land on the wrong bytes.
    EXPECT_FALSE(file.drop_all());
    EXPECT_FALSE(file.append(bytes("head body")));
    EXPECT_FALSE(file.overwrite(0, bytes("HEAD")));
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(root.get("kept.tif"), "HEAD body");
  struct stat st {};
  ASSERT_EQ(::stat((root / "kept.tif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(beside(), 0u);
  // The missing folder is reported by replace() itself, before there is a file to append to.
  EXPECT_EQ(ws.replace("missing/a.tif").error().message(),
            "I/O: automation write `missing/a.tif` failed: the folder `missing` does not exist beneath the "
            "write root");

  {
    auto sequence = ws.export_sequence("layers").value();
    // `file` is declared after `sequence` and so is destroyed first; the sequence's own cleanup
    // comes last.
    auto file = sequence.create("a.psd").value();
    EXPECT_FALSE(file.append(bytes("layered")));
    // This finishes the one file, not the sequence. The same name is then refused for a second
    // create(), and the file still goes at the end of the scope because sequence.commit() is not
    // called.
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(sequence.create("a.psd"));
  }
  EXPECT_TRUE(fs::is_empty(root / "layers"));
}

// A pipe or device beneath the write root is written into as it stands and stays; a socket or a
// block device is refused by name; a pipe nobody reads is refused at once rather than waited for.
TEST(Workspace, WritesIntoPipesAndDevicesWithoutReplacingThem) {
  namespace ts = ostrel::test_support;
  TempFolder root;
  const auto ws = AuthorizedWorkspace::open(std::nullopt, root.path().string()).value();
  // More than the 65,536 bytes a Linux pipe holds by default, so the write can finish only while
  // the reader is draining it.
  const std::vector<std::uint8_t> bytes(200'000, 'p');
  fs::create_directory(root.path() / "sub");
  ASSERT_EQ(ts::make_fifo(root / "sub/pipe.png"), "");
  {
    // The reader has to be there before the write, and the scope ends it: the same write further
    // down then finds nobody at the other end and is refused.
    ts::PipeReader reader(root / "sub/pipe.png");
    const auto written = ws.write("sub/pipe.png", bytes);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(reader.got(), bytes);
  }
  // Still a pipe: the bytes went through it, and no regular file was renamed over it.
  EXPECT_EQ(ts::node_type(root / "sub/pipe.png"), S_IFIFO);
  EXPECT_EQ(ws.write("sub/pipe.png", bytes).error().message(),
            "I/O: no program is reading the pipe `sub/pipe.png`; nothing was written");

  ASSERT_EQ(ts::make_socket(root / "sock"), "");
  EXPECT_EQ(ws.write("sock", bytes).error().message(),
            "cannot save `sock`: it is a socket, not a file; nothing was written");
  EXPECT_EQ(ts::node_type(root / "sock"), S_IFSOCK);

  // Making device nodes needs privileges that an ordinary account lacks, so this part runs only
  // where they can be made.
  if (ts::can_make_devices()) {
    // On Linux, character device 1, 7 is /dev/full, where writing fails for want of space. That
    // error proves that the write reached the device instead of replacing it.
    ASSERT_EQ(ts::make_device(root / "full", S_IFCHR, 1, 7), "");
    ASSERT_EQ(ts::make_device(root / "disk", S_IFBLK, 7, 250), "");
    EXPECT_EQ(ws.write("full", bytes).error().message(), "I/O: no space left on `full`");
    EXPECT_EQ(ws.write("disk", bytes).error().message(),
              "cannot save `disk`: it is a block device, not a file; nothing was written");
    EXPECT_EQ(ts::node_type(root / "full"), S_IFCHR);
    EXPECT_EQ(ts::node_type(root / "disk"), S_IFBLK);
  }
  // Recursive, because a temporary for the pipe would lie in `sub`, beside its target.
  for (const auto& entry : fs::recursive_directory_iterator(root.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".vbsave.tmp")) << entry.path();
}

TEST(Workspace, ExportSequenceIsAllOrNothing) {
  TempFolder root;
  const auto ws = AuthorizedWorkspace::open(std::nullopt, root.path().string()).value();
  const std::vector<std::uint8_t> bytes = {'x'};
  root.put("out/old.png", "old");
  {
    // `out` exists and `deeper` does not: the sequence makes the folder it is to fill.
    auto sequence = ws.export_sequence("out/deeper").value();
    ASSERT_TRUE(sequence.write("a.png", bytes));
    ASSERT_TRUE(sequence.write("b.png", bytes));
    // A sequence does not overwrite, not even a file that it wrote itself a moment ago.
    EXPECT_EQ(sequence.write("a.png", bytes).error().kind(), AutomationError::Kind::Io);
    EXPECT_EQ(sequence.write("x/y.png", bytes).error().text(),
              rejected("export filename must be a single component", "x/y.png"));
    // This name has two components as well, yet the traversal is what gets reported: the general
    // path policy comes before the single-component rule.
    EXPECT_EQ(sequence.write("../y.png", bytes).error().text(), rejected("parent traversal is not allowed", "../y.png"));
    // Not committed: everything it wrote goes, the folder stays.
  }
  EXPECT_TRUE(fs::is_directory(root / "out/deeper"));
  EXPECT_TRUE(fs::is_empty(root / "out/deeper"));
  {
    auto sequence = ws.export_sequence("out").value();
    ASSERT_TRUE(sequence.write("new.png", bytes));
    // `old.png` was there before the sequence, so it is refused and keeps its content. The refusal
    // does not spoil the rest: `new.png` is kept by the commit that follows.
    EXPECT_FALSE(sequence.write("old.png", bytes));
    // Without this call the end of the scope would remove `new.png`, as it removed `a.png` and
    // `b.png` above.
    sequence.commit();
  }
  EXPECT_EQ(root.get("out/old.png"), "old");
  EXPECT_EQ(root.get("out/new.png"), "x");
  EXPECT_EQ(ws.export_sequence("../x").error().text(), rejected("parent traversal is not allowed", "../x"));
}

// Texts that a component check alone could let through: a NUL that the system would cut the
// component at ("..\0" opening as ".."), bytes that are not UTF-8 (overlong "." and "/"), and the
// plain tricks the policy names. None of them may read, write or make anything beside the root.
TEST(Workspace, PathTricksStayInsideTheRoot) {
  using namespace std::string_literals;
  // The root is a folder inside the temporary one, so that there are files beside it which an
  // escaping path could read or overwrite.
  TempFolder base;
  base.put("root/a.png", "inside");
  base.put("secret.png", "beside the root");
  base.put("outside/secret.png", "beside the root");
  const std::string root = base / "root";
  // One folder serves as both read and write root, so the same path can be tried with each
  // operation.
  const auto ws = AuthorizedWorkspace::open(root, root).value();
  const std::vector<std::uint8_t> bytes = {'x'};
  const std::string NUL_BYTES = "NUL bytes are not allowed";
  const std::string CONTROL = "control characters are not allowed";
  struct Case {
    std::string path;
    std::string reason;  // empty: the text is not UTF-8
  };
  // The `s` suffix keeps the NUL and what follows it; as a plain literal, `a.png\0` would arrive
  // as `a.png` and be accepted. The rows also fix which reason wins: a NUL is reported before
  // traversal, a trailing dot or a place outside the root, and components are judged from the
  // left, so `./../secret.png` is refused for its `.`. One control character is a two-byte UTF-8
  // sequence, which a test for single bytes below 0x20 would miss.
  const Case cases[] = {
      {"..\0/secret.png"s, NUL_BYTES},
      {"..\0/outside/secret.png"s, NUL_BYTES},
      {"..\0"s, NUL_BYTES},
      {"a.png\0"s, NUL_BYTES},
      {"a.png\0/../../secret.png"s, NUL_BYTES},
      {"\0"s, NUL_BYTES},
      {"photo.\0"s, NUL_BYTES},
      {"nul\0.png"s, NUL_BYTES},
      {root + "/..\0/secret.png"s, NUL_BYTES},
      {root + "\0/../secret.png"s, NUL_BYTES},
      {"a.png\n../secret.png", CONTROL},
      {"log\r.png", CONTROL},
      {"tab\t.png", CONTROL},
      {"\x1b[2Jred.png", CONTROL},
      {"del\x7f.png", CONTROL},
      {"next\xC2\x85line.png", CONTROL},
      {root + "/\x01.png", CONTROL},
      {"\xC0\xAE\xC0\xAE/secret.png", ""},
      {"..\xC0\xAFsecret.png", ""},
      {"\xE0\x80\xAE\xE0\x80\xAE/secret.png", ""},
      {"\xED\xA0\x80.png", ""},
      {"a\xFF.png", ""},
      {"..\\secret.png", "alternate separators are not allowed; use `/`"},
      {"../secret.png", "parent traversal is not allowed"},
      {"a/../../secret.png", "parent traversal is not allowed"},
      {"./../secret.png", "`.` path components are not allowed"},
      {"...", "path components ending in a dot or space are not allowed"},
      {"... /secret.png", "path components ending in a dot or space are not allowed"},
      {".. ", "path components ending in a dot or space are not allowed"},
      {" ..", "path components ending in a dot or space are not allowed"},
      {"a//secret.png", "empty path components are not allowed"},
      {root + "/../secret.png", "parent traversal is not allowed"},
      {base / "secret.png", "absolute paths must be inside the automation root"},
  };
  // Generic, because the operations return different result types. An accepted path becomes a text
  // that matches no expected reason, so the failure is reported and the loop goes on.
  const auto refusal = [](const auto& result) {
    return result ? std::string("<accepted>") : result.error().text();
  };
  for (const Case& c : cases) {
    // The UTF-8 refusal is a fixed sentence that does not quote the path, unlike the others.
    const std::string expected =
        c.reason.empty() ? "automation paths must be valid UTF-8" : rejected(c.reason, c.path);
    // PrintToString() escapes unprintable bytes, so a failing row with a NUL or an escape sequence
    // in it can still be read in the log.
    EXPECT_EQ(refusal(ws.read(c.path)), expected) << ::testing::PrintToString(c.path);
    EXPECT_EQ(refusal(ws.write(c.path, bytes)), expected) << ::testing::PrintToString(c.path);
    EXPECT_EQ(refusal(ws.export_sequence(c.path)), expected) << ::testing::PrintToString(c.path);
    // relative_path() knows no root and would refuse an absolute path for being absolute, which is
    // not the reason these rows expect.
    if (!c.path.starts_with('/')) {
      EXPECT_EQ(refusal(relative_path(c.path)), expected) << ::testing::PrintToString(c.path);
    }
  }

  // Characters that only look like dots and slashes (U+2024, U+2215, U+FF0E, U+FF0F) are plain name
  // characters here: they name files inside the root, never a way out of it.
  for (const char* look_alike : {"\u2024\u2024\u2215secret.png", "\uFF0E\uFF0E\uFF0Fsecret.png",
                                 "\uFF0E\uFF0E\u2215outside\u2215secret.png"}) {
    // The system's own `No such file or directory` shows that the text passed the policy and was
    // taken as one name. Had it been split, the message would speak of a missing folder.
    const auto missing = ws.read(look_alike);
    EXPECT_TRUE(missing.error().text().starts_with(std::string("automation read `") + look_alike +
                                                   "` failed: No such file or directory"))
        << missing.error().text();
    ASSERT_TRUE(ws.write(look_alike, bytes)) << look_alike;
    // Read back through the plain folder, past the workspace: the file lies directly in the root
    // under that very name.
    EXPECT_EQ(base.get("root/" + std::string(look_alike)), "x");
    EXPECT_EQ(ws.read(look_alike).value(), bytes);
  }

  // A component longer than the system allows fails as the system's error, and leaves nothing.
  const std::string long_name(300, 'a');
  EXPECT_TRUE(ws.read(long_name).error().text().starts_with("automation read `" + long_name +
                                                            "` failed: File name too long"));
  EXPECT_TRUE(ws.write(long_name, bytes)
                  .error()
                  .text()
                  .starts_with("automation write `" + long_name + "` failed: File name too long"));
  EXPECT_FALSE(ws.export_sequence(long_name + "/x"));

  // Lists what lies directly in the outer folder. A file or folder made by a path that climbed out
  // of the root would appear here as an extra entry.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(base.path()))
    beside.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no particular order.
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"outside", "root", "secret.png"}));
  // A write that got out through one of the rows above would have left `x` in one of these two
  // files.
  EXPECT_EQ(base.get("secret.png"), "beside the root");
  EXPECT_EQ(base.get("outside/secret.png"), "beside the root");
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".vbsave.tmp")) << entry.path();
}

}  // namespace
}  // namespace ostrel::automation
