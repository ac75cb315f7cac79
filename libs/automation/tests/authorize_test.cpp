#include "ostrel/automation/authorize.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "headless_state.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/testing/pattern.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/linked_reads.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

Value json(std::string_view text) { return base::json::parse(text).value(); }

std::string refusal(std::string_view id) {
  return "automation command `" + std::string(id) +
         "` uses ambient filesystem paths and is disabled; use capability-scoped document methods";
}

TEST(Authorize, CommandsAndParameters) {
  struct Case {
    const char* id;
    const char* params;
    bool allowed;
  };
  const Case cases[] = {
      {"file.openAs", "{\"path\":\"a.png\"}", false},
      {"file.saveACopy", "null", false},
      {"file.new", "{}", true},
      {"file.close", "{}", true},
      {"file.fileInfo", "{}", true},
      {"file.newFromClipboard", "{}", true},
      {"file.export.exportPreferences", "{}", true},
      // A panorama of the open documents, which the server opened, reads nothing itself.
      {"file.automate.ruvedozavi", "{\"useOpenDocuments\":true}", true},
      {"file.automate.ruvedozavi", "{\"useOpenDocuments\":true,\"paths\":[\"a.jpg\"]}", false},
      {"file.automate.ruvedozavi", "{\"paths\":null}", false},
      {"layer.smartObjects.replaceContents", "{}", false},
      {"layer.smartObjects.editContents", "{}", true},
      {"layer.smartObjects.editContents", "{\"path\":\"\"}", true},
      {"layer.smartObjects.editContents", "{\"path\":\"x.psb\"}", false},
      {"actions.load", "{\"data\":[],\"path\":\"a\"}", true},
      {"actions.load", "{\"path\":null}", false},
      {"actions.load", "{}", true},
      {"actions.save", "{\"path\":null}", false},
      // A preset file a client names is refused; its bytes as data come in.
      {"brush.presets.importAbr", "{\"path\":\"b.abr\"}", false},
      {"brush.presets.importAbr", "{\"data\":\"\",\"path\":\"b.abr\"}", true},
      {"brush.presets.importImage", "{\"path\":\"tip.png\"}", false},
      {"brush.presets.importImage", "{\"data\":\"\",\"fileName\":\"tip.png\"}", true},
      {"edit.presets.migratePresets", "{\"path\":\"old.json\"}", false},
      {"edit.keyboardShortcuts", "{\"importKys\":{\"path\":\"k.kys\"}}", false},
      {"edit.keyboardShortcuts", "{\"importKys\":\"k.kys\"}", true},
      {"edit.keyboardShortcuts", "{\"exportKys\":{\"path\":\"k.kys\"}}", false},
      {"edit.keyboardShortcuts", "{\"exportKys\":true,\"summarize\":{\"mac\":false}}", true},
      {"edit.keyboardShortcuts", "{\"summarize\":{\"path\":\"k.html\"}}", false},
      {"prefs.set", "{\"path\":\"plugIns.additionalPluginsFolder\",\"value\":\"/p\"}", false},
      {"edit.assignProfile", "{\"profile\":\"sRGB\"}", true},
      {"edit.assignProfile", "{\"profile\":\"workingRgb\"}", false},
      {"edit.assignProfile", "{\"profile\":\"default\"}", false},
      {"edit.assignProfile", "{\"profile\":\"profiles/x.icc\"}", false},
      {"edit.assignProfile", "{\"profile\":\"X.ICM\"}", false},
      {"edit.assignProfile", "{\"profile\":\"c:x\"}", false},
      {"image.mode.cmyk", "{\"profile\":\"/etc/x\"}", false},
      {"image.mode.cmyk", "{\"profile\":5}", true},
      {"prefs.set", "{\"path\":\"performance.historyStates\",\"value\":3}", true},
      {"prefs.set", "{\"path\":\"scratchDisks\"}", false},
      {"prefs.set", "{\"path\":\"\"}", false},
      {"prefs.set", "{\"values\":{\"general.x\":1,\"plugIns.folder\":\"/x\"}}", false},
      {"image.adjustments.colorLookup", "{\"file\":\"look.cube\"}", false},
      {"image.adjustments.colorLookup", "{}", true},
      {"filter.distort.displace", "{\"mapPath\":\"m.psd\"}", false},
      {"plugin.reload", "{}", false},
      {"no.such.command", "{\"path\":\"x\"}", true},
  };
  for (const Case& c : cases) {
    const auto result = authorize_engine_command(c.id, json(c.params));
    EXPECT_EQ(result.has_value(), c.allowed) << c.id << " " << c.params;
    if (!result) {
      EXPECT_EQ(result.error(), AutomationError::message(refusal(c.id)));
    }
  }
  const auto hooked = (*authorize_engine_step())("file.open", json("{}"));
  ASSERT_FALSE(hooked);
  EXPECT_EQ(hooked.error(), engine::EngineError::failed(refusal("file.open")));
}

TEST(Authorize, PreferenceSections) {
  for (const char* key : {"plugIns.folder", ".scratchDisks", "colorSettings.workingRgb", "", "..", "historyLog"})
    EXPECT_TRUE(preference_uses_ambient_filesystem(key)) << key;
  for (const char* key : {"general.x", "plugins.folder", "performance.historyStates"})
    EXPECT_FALSE(preference_uses_ambient_filesystem(key)) << key;
}

TEST(Authorize, RefusedCommandsChangeNothingAndTrustedSessionsAreNotChecked) {
  Headless confined = Headless::no_access();
  const auto refused = confined.command_start("file.open", json("{\"path\":\"/etc/passwd\"}"), true);
  EXPECT_EQ(refused.error(), AutomationError::message(refusal("file.open")));
  EXPECT_TRUE(confined.session().docs.empty());
  // The session's own hook refuses too, for a command dispatched past the automation door.
  const auto direct = confined.session().dispatch("file.revert", json("{}"), false);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), refusal("file.revert"));

  Headless trusted = Headless::trusted_local();
  const auto unchecked = trusted.command_start("prefs.set", json("{\"path\":\"scratchDisks\"}"), true);
  if (!unchecked) {
    EXPECT_NE(unchecked.error().message(), refusal("prefs.set"));
  }
}

// Keys of the parameter notations that name files or folders.
bool path_like(const std::string& key) {
  static const std::set<std::string> exact = {"path",  "paths",  "dir",     "file",   "folder", "droplet",
                                              "input", "output", "mapPath", "fileName", "imagesFolder", "url", "lut"};
  return exact.contains(key) || key.find("Path") != std::string::npos || key.find("Folder") != std::string::npos ||
         key.find("File") != std::string::npos;
}

std::set<std::string> notation_keys(const std::string& notation) {
  std::set<std::string> keys;
  static const ostrel::test_support::Pattern key("\"([A-Za-z]+)\":");
  for (const auto& found : key.all(notation)) keys.insert(found[1]);
  return keys;
}

// Every command whose notation names a file or folder, run in a confined session with that key
// pointing outside the roots, must neither open nor create anything there.
TEST(Authorize, PathParametersNeverReachOutsideTheRoots) {
  testing::TempFolder read_root, write_root, outside;
  outside.put("secret.png", "not an image, and not to be read");
  outside.put("sub/secret.png", "nor this");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& folder : {outside.path(), outside.path() / "sub"})
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);

  auto ws = AuthorizedWorkspace::open(read_root.path().string(), write_root.path().string()).value();
  Headless headless = Headless::confined(std::move(ws));
  ASSERT_TRUE(headless.command_start("file.new", json("{\"width\":32,\"height\":32}"), true));

  std::size_t tried = 0;
  const std::string secret = outside / "secret.png";
  const std::string climbing = "../../../../../../.." + secret;
  // Spelled beneath the read root, but cut short by the system at the NUL: the root's parent.
  const std::string nul_step("..\0/", 4);
  const std::string spelled_inside =
      read_root.path().string() + "/" + nul_step + outside.path().filename().string() + "/secret.png";
  std::string nul_climbing;
  for (int i = 0; i < 8; ++i) nul_climbing += nul_step;
  nul_climbing += secret.substr(1);
  const std::string targets[] = {secret,         climbing,     outside.path().string(),
                                 spelled_inside, nul_climbing, secret + std::string("\0.png", 5)};
  for (const engine::CommandSpec& spec : engine::commands::registry().specs) {
    for (const std::string& key : notation_keys(spec.params)) {
      if (!path_like(key)) continue;
      // Path Blur's "paths" are curves of points, not files: a text there is ignored and the blur runs.
      if (spec.id == "filter.blurGallery.pathBlur" && key == "paths") continue;
      // Flame's "path" names one of the document's paths: an unknown name draws the default arch.
      if (spec.id == "filter.render.flame" && key == "path") continue;
      for (const std::string& target : targets) {
        Value params = Value::object();
        params[key] = key == "paths" || key == "input" ? Value::array({target}) : Value(target);
        const auto result = headless.command_start(spec.id, params, true);
        ++tried;
        EXPECT_FALSE(result) << spec.id << " with " << key << " " << ::testing::PrintToString(target);
      }
    }
  }
  EXPECT_GT(tried, 30u);
  char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  EXPECT_LE(n, 0) << "something touched the folder outside the roots";
  ::close(watch);
}

}  // namespace
}  // namespace ostrel::automation

namespace ostrel::automation {
namespace {

// Paths that a document or the settings name are checked by the engine against the policy of the
// calling thread; a confined session's policy admits only what lies beneath its read root.
TEST(Authorize, FilesNamedInsideDocumentsStayBeneathTheReadRoot) {
  testing::TempFolder root, outside;
  root.put("linked.png", "x");
  outside.put("secret.png", "x");
  std::filesystem::create_symlink(outside / "secret.png", root / "leak.png");
  const auto ws = AuthorizedWorkspace::open(root.path().string(), std::nullopt).value();
  engine::file_access::Scope scope(read_root_policy(ws.read_root()));
  const auto allowed = [](const std::string& path) {
    return engine::file_access::check(path, engine::file_access::Access::Load).has_value();
  };
  EXPECT_TRUE(allowed(root / "linked.png"));
  EXPECT_TRUE(allowed(root / "not-yet-there.png"));
  EXPECT_FALSE(allowed(outside / "secret.png"));
  EXPECT_FALSE(allowed(root / "leak.png"));
  EXPECT_FALSE(allowed(root / "../" + outside.path().filename().string() + "/secret.png"));
  EXPECT_FALSE(allowed("relative.png"));
  const auto refusal = engine::file_access::check(outside / "secret.png", engine::file_access::Access::Read);
  EXPECT_EQ(refusal.error().message(),
            "reading `" + (outside / "secret.png") + "` is not allowed: outside the automation read root");

  // Cut short at the NUL, this names the root's parent; spelled, it lies beneath the root.
  const std::string cut = root / std::string("..\0/", 4) + outside.path().filename().string() + "/secret.png";
  for (const std::string& path : {cut, root / std::string("linked.png\0.icc", 15)}) {
    const auto nul = engine::file_access::check(path, engine::file_access::Access::List);
    ASSERT_FALSE(nul) << ::testing::PrintToString(path);
    EXPECT_EQ(nul.error().message(), "listing `" + path + "` is not allowed: the path holds a NUL byte");
  }

  engine::file_access::Scope no_root(read_root_policy(std::nullopt));
  EXPECT_FALSE(allowed(root / "linked.png"));
}

// A file a document's command writes (a smart object's contents written out) lies beneath the write
// root, never merely beneath the read root.
TEST(Authorize, FilesWrittenForDocumentsStayBeneathTheWriteRoot) {
  testing::TempFolder read, write;
  std::filesystem::create_symlink(read.path(), write.path() / "back");
  const auto ws = AuthorizedWorkspace::open(read.path().string(), write.path().string()).value();
  engine::file_access::Scope scope(read_root_policy(ws.read_root(), ws.write_root()));
  const auto writable = [](const std::string& path) {
    return engine::file_access::check(path, engine::file_access::Access::Write).has_value();
  };
  EXPECT_TRUE(writable(write / "contents.ostrel"));
  EXPECT_FALSE(writable(read / "contents.ostrel"));
  EXPECT_FALSE(writable(write / "back/contents.ostrel"));  // where the link leads counts
  EXPECT_TRUE(engine::file_access::check(read / "contents.ostrel", engine::file_access::Access::Read));
  EXPECT_EQ(engine::file_access::check(read / "x.png", engine::file_access::Access::Write).error().message(),
            "writing `" + (read / "x.png") + "` is not allowed: outside the automation write root");

  engine::file_access::Scope read_only(read_root_policy(ws.read_root()));
  EXPECT_EQ(engine::file_access::check(write / "x.png", engine::file_access::Access::Write).error().message(),
            "writing `" + (write / "x.png") + "` is not allowed: the automation session has no write root");
}

// A linked file is judged and read through one descriptor: a folder on its way swapped for a link
// to an outside folder while reads run never yields the outside bytes, and a FIFO is refused at
// once instead of stalling the session.
TEST(Authorize, LinkedFilesAreReadFromTheDescriptorThatWasJudged) {
  cmds::catalog::install();
  testing::TempFolder root, outside;
  root.put("sub/a.png", "inside");
  outside.put("a.png", "outside");
  ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
  const auto ws = AuthorizedWorkspace::open(root.path().string(), root.path().string()).value();
  engine::file_access::Scope scope(read_root_policy(ws.read_root(), ws.write_root()));

  std::atomic<bool> stop{false};
  std::jthread swapper([&] {
    const auto sub = root.path() / "sub", kept = root.path() / "kept";
    while (!stop) {
      std::error_code ec;
      std::filesystem::rename(sub, kept, ec);
      std::filesystem::create_directory_symlink(outside.path(), sub, ec);
      std::this_thread::yield();
      std::filesystem::remove(sub, ec);
      std::filesystem::rename(kept, sub, ec);
    }
  });
  int inside = 0, leaked = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < deadline && inside < 200) {
    const auto via_export = io::linked_reads::read(root / "sub/a.png", std::nullopt);
    const auto via_engine = engine::file_access::read_file(root / "sub/a.png", 1024);
    for (const auto* bytes : {via_export ? &*via_export : nullptr, via_engine ? &*via_engine : nullptr}) {
      if (!bytes) continue;
      const std::string text(bytes->begin(), bytes->end());
      if (text == "inside") ++inside;
      if (text == "outside") ++leaked;
    }
    // Written into the folder that was opened, never through the link into the outside folder.
    const std::string_view out = "written";
    (void)engine::file_access::write_file(root / "sub/w.png",
                                          std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(inside, 0);
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "w.png"));

  const auto started = std::chrono::steady_clock::now();
  const auto fifo = io::linked_reads::read(root / "pipe.png", std::nullopt);
  ASSERT_FALSE(fifo);
  EXPECT_FALSE(fifo.error().refused);
  EXPECT_EQ(fifo.error().reason, "can't read `" + (root / "pipe.png") + "`: not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A command's confined write to a pipe beneath the write root (a smart object's contents, a file
// export) goes into the pipe through the folder the policy opened; one nobody reads is refused
// rather than waited for, which would hold up the server.
TEST(Authorize, ConfinedWritesIntoAPipeNeverWaitForAReader) {
  namespace ts = ostrel::test_support;
  testing::TempFolder root;
  ASSERT_EQ(ts::make_fifo(root / "pipe.png"), "");
  const auto ws = AuthorizedWorkspace::open(root.path().string(), root.path().string()).value();
  engine::file_access::Scope scope(read_root_policy(ws.read_root(), ws.write_root()));
  const std::vector<std::uint8_t> bytes(100'000, 'c');
  {
    ts::PipeReader reader(root / "pipe.png");
    auto written = engine::file_access::write_file(root / "pipe.png", bytes);
    ASSERT_TRUE(written) << written.error().error.message();
    EXPECT_EQ(reader.got(), bytes);
  }
  {
    ts::PipeReader reader(root / "pipe.png");
    auto written = ostrel::file_routines::write_file(root / "pipe.png", bytes);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(reader.got(), bytes);
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string nobody = "no program is reading the pipe `" + (root / "pipe.png") + "`; nothing was written";
  EXPECT_EQ(engine::file_access::write_file(root / "pipe.png", bytes).error().error.message(), nobody);
  EXPECT_EQ(ostrel::file_routines::write_file(root / "pipe.png", bytes).error().message(), nobody);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(ts::node_type(root / "pipe.png"), S_IFIFO);
}

// Without a policy (the command line on the user's own files) every path is allowed but one the
// system would cut short: the file opened would not be the one named.
TEST(Authorize, PathsHoldingANulByteNameNoFile) {
  testing::TempFolder dir;
  dir.put("a.png", "x");
  EXPECT_TRUE(engine::file_access::check(dir / "a.png", engine::file_access::Access::Read));
  const std::string cut = dir / std::string("a.png\0.cube", 11);
  const auto refused = engine::file_access::check(cut, engine::file_access::Access::Read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "reading `" + cut + "` is not allowed: the path holds a NUL byte");
}

}  // namespace
}  // namespace ostrel::automation
