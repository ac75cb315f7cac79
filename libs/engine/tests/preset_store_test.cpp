// The preset store: tip files and keys, group file names, the mirroring of the brush presets and the
// action list into a folder, reading the folder back after a restart, and writes that a kill cuts short.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/engine/preset_store.hpp"
#include "ostrel/engine/session.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::engine::preset_store;
using brush::BrushPreset;
using brush::GrayTile;
using brush::StoredTile;
namespace fs = std::filesystem;

struct TempDir {
  // Has to stay above `path`, whose initialiser reads it.
  ostrel::test_support::TempFolder folder{"ostrel-store"};
  fs::path path = folder.path();
};

std::string read_text(const fs::path& p) {
  // Binary mode keeps the bytes as stored, since the tests compare whole files for equality.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the folder with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Ordered by relative path, so two snapshots are equal exactly when the same files hold the same
  // bytes.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read_text(e.path());
  return out;
}

// The host's files, counting writes and failing those of one name.
class Watched final : public PresetFiles {
 public:
  explicit Watched(fs::path folder) : inner_(folder_files(std::move(folder))) {}
  std::expected<std::vector<std::uint8_t>, std::string> read(const std::string& n, std::uint64_t max) override {
    return inner_->read(n, max);
  }
  std::expected<void, std::string> write(const std::string& n, std::span<const std::uint8_t> b) override {
    // Counted before the failure check, so a failed attempt counts as well.
    ++writes;
    // Fails on an exact name and touches nothing on disk. The default empty name matches no store
    // file, so writes pass through until a test sets it.
    if (n == failing) return std::unexpected(std::string("disk full"));
    return inner_->write(n, b);
  }
  std::expected<void, std::string> remove(const std::string& n) override { return inner_->remove(n); }
  std::vector<std::string> list(const std::string& f) override { return inner_->list(f); }
  int writes = 0;
  std::string failing;

 private:
  std::unique_ptr<PresetFiles> inner_;
};

// Checks that a tip survives encoding and decoding at both depths, and that damaged or oversized
// data is refused with a precise message.
TEST(PresetStoreTips, KeysDepthsAndDecoding) {
  const GrayTile white(1, 1, {65535});
  EXPECT_EQ(tip_hash(white), "0ece4b343e962c4192cee98fa8eb086c");
  std::vector<std::uint8_t> file = encode_tip(white);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "QVTIP1");
  // The byte after the six-letter mark is the sample depth. 65535 can be kept in 8 bits without
  // loss; the samples 1 and 257 in the next check need 16.
  EXPECT_EQ(file[6], 8);
  EXPECT_EQ(encode_tip(GrayTile(2, 1, {1, 257}))[6], 16);
  // Includes small uneven samples, which would not come back equal if the tip were stored in 8
  // bits.
  const GrayTile ramp(3, 2, {0, 1, 2, 65535, 300, 7});
  EXPECT_EQ(decode_tip_max(encode_tip(ramp), 16384), ramp);
  EXPECT_EQ(decode_tip_max(encode_tip(white), 16384), white);

  std::vector<std::uint8_t> cut = encode_tip(ramp);
  // One byte short. The test accepts either of two message beginnings, depending on where the
  // decoder notices.
  cut.pop_back();
  const std::string cut_error = decode_tip_max(cut, 16384).error();
  EXPECT_TRUE(cut_error.starts_with("tip data: ") || cut_error.starts_with("tip data has ")) << cut_error;
  // A side of 16385 is one over the limit of 16384 passed in. At 16384×16384 both sides are within
  // it, yet the tip is refused for its total size.
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* error;
  } refusals[] = {
      {{'Q', 'V'}, "truncated tip header"},
      {std::vector<std::uint8_t>(15, 'x'), "not a Zelvora Ostrel tip"},
      {{'Q', 'V', 'T', 'I', 'P', '1', 8, 0x01, 0x40, 0, 0, 1, 0, 0, 0}, "bad tip size 16385×1"},
      {{'Q', 'V', 'T', 'I', 'P', '1', 8, 0, 0x40, 0, 0, 0, 0x40, 0, 0}, "tip too large (16384×16384)"},
      {{'Q', 'V', 'T', 'I', 'P', '1', 12, 1, 0, 0, 0, 1, 0, 0, 0}, "unsupported tip depth 12"},
  };
  for (const auto& c : refusals) EXPECT_EQ(decode_tip_max(c.bytes, 16384).error(), c.error);
}

// Samples take two bytes, so a 2×1 tip costs 4. Two make 8 and fit the budget of 10; a third would
// make 12, so "a" goes and 8 remain.
TEST(PresetStoreTips, CacheEvictsTheLeastRecentlyUsed) {
  TipCache cache;
  cache.budget_bytes = 10;
  cache.insert("a", GrayTile(2, 1, {1, 2}));
  cache.insert("b", GrayTile(2, 1, {1, 2}));
  EXPECT_EQ(cache.held_bytes, 8u);
  cache.insert("c", GrayTile(2, 1, {1, 2}));  // 12 bytes: the oldest goes
  EXPECT_FALSE(cache.entries.contains("a"));
  EXPECT_EQ(cache.held_bytes, 8u);
  // 9 samples are 18 bytes, more than the budget. The others are evicted, but the newest entry
  // stays even so; otherwise a large tip could not be held at all.
  cache.insert("big", GrayTile(3, 3, std::vector<std::uint16_t>(9, 1)));  // larger than the budget alone
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.held_bytes, 18u);
}

// A file name is the cleaned group name, a dash and a hash. Blank names become "Ungrouped", the
// outer spaces of " a/ü b " go, the slash and the ü each turn into an underscore, and 60 letters
// are cut to 48.
TEST(PresetStoreFiles, GroupFileNames) {
  const struct {
    std::string group, name;
  } cases[] = {
      {"", "Ungrouped-af1349b9.ostrelbrushes"},
      {"abc", "abc-6437b3ac.ostrelbrushes"},
      {"   ", "Ungrouped-"},
      {" a/ü b ", "a__ b-"},
      {std::string(60, 'x'), std::string(48, 'x') + "-"},
  };
  for (const auto& c : cases) EXPECT_TRUE(group_file_name(c.group).starts_with(c.name)) << c.group;
  // Both names clean to `a_b`, so the hash alone keeps the two groups from sharing a file.
  EXPECT_NE(group_file_name("a/b"), group_file_name("a_b"));  // the hash is of the name as given
}

// Builds a preset outside the built-in set; without a tip the brush keeps its default one.
BrushPreset user(std::string name, std::string group, std::optional<GrayTile> tip = std::nullopt) {
  BrushPreset p;
  p.name = std::move(name);
  p.group = std::move(group);
  if (tip) p.brush.tip = *tip;
  return p;
}

// Follows one store through its life: first sync, exact file contents, reopening, lazy loading of
// a tip, renaming a group and removing it. The steps build on each other, so their order matters.
TEST(PresetStoreSync, MirrorsGroupsAndSurvivesARestart) {
  TempDir dir;
  engine::Session session;
  auto owned = std::make_unique<Store>(std::make_unique<Watched>(dir.path));
  // Taken before ownership moves to the session; it stays valid because the session keeps the
  // store.
  Store& store = *owned;
  session.preset_store = std::move(owned);
  session.sync_preset_store();
  EXPECT_TRUE(snapshot(dir.path).empty());  // the built-in set alone writes nothing

  const GrayTile tip(4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 65535});
  // A reference to the session's own list, so the edits below change what the next sync sees.
  auto& presets = session.tools.brush_presets();
  presets.push_back(user("Dots", "My Brushes", tip));
  // The same pixels under another name: tips are keyed by content, so both presets share one file.
  presets.push_back(user("Dots copy", "My Brushes", tip));
  presets.push_back(user("Plain", ""));
  presets.back().folder = {"f", "g"};
  presets.back().captures.color = true;
  presets.erase(presets.begin());  // a hidden built-in
  const std::string hidden = brush::presets::builtin().front().name;
  // Edits made through the reference do not raise the generation, so each change in this test does
  // it by hand before syncing.
  ++session.tools.presets_generation;
  session.sync_preset_store();
  EXPECT_TRUE(store.messages.empty()) << store.messages.front();

  const std::string key = tip_hash(tip);
  // The preview is a tip in its own right, with its own key and file.
  const std::string preview = tip_hash(tip.preview(brush::PREVIEW_SIZE));
  auto files = snapshot(dir.path);
  EXPECT_EQ(files.size(), 5u);  // two groups, the index, the tip and its preview
  EXPECT_TRUE(files.contains("tips/" + key + ".ostreltip"));
  EXPECT_TRUE(files.contains("tips/" + preview + ".ostreltip"));
  const std::string plain = files.at(group_file_name(""));
  EXPECT_TRUE(plain.starts_with(R"({"format":"ostrel-brush-group","version":1,"group":"","presets":[{"name":"Plain","brush":{)"));
  EXPECT_TRUE(plain.ends_with(R"("tips":{},"folder":["f","g"],"captures":{"size":true,"toolSettings":true,"color":true}}]})"))
      << plain;
  const std::string mine = files.at(group_file_name("My Brushes"));
  EXPECT_NE(mine.find(R"("tips":{"tip":")" + key + "\"}"), std::string::npos);
  // Tip size and preview key stand in the group file, beside the presets that use the tip.
  EXPECT_TRUE(mine.ends_with(R"("tips":{")" + key + R"(":{"width":4,"height":3,"preview":")" + preview + "\"}}}"));
  const std::string index = files.at("index.json");
  // Groups are listed in the order in which they first appear in the preset list. `order` stays
  // empty because the remaining built-ins keep their usual sequence.
  EXPECT_EQ(index, "{\n  \"version\": 1,\n  \"groups\": [\n    \"" + group_file_name("My Brushes") + "\",\n    \"" +
                       group_file_name("") + "\"\n  ],\n  \"hiddenBuiltins\": [\n    \"" + hidden +
                       "\"\n  ],\n  \"order\": []\n}");
  // The written presets now refer to their stored tip.
  const auto* stored = std::get_if<StoredTile>(&session.tools.brush_presets()[presets.size() - 3].brush.tip);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->key, key);
  // The sync replaced the pixels by a key; they come back when the tip is loaded.
  EXPECT_FALSE(stored->resolved);

  // A restart: the store read back holds the same presets, and a sync of them writes nothing.
  auto watched = std::make_unique<Watched>(dir.path);
  Watched& counter = *watched;
  // The second store reads the same folder while the first is still alive, which stands for a new
  // process.
  auto reopened = Store::open(std::move(watched), session.actions.revision);
  const std::vector<BrushPreset> restored = reopened->stored_presets();
  EXPECT_EQ(restored, session.tools.brush_presets());
  std::vector<BrushPreset> again = restored;
  reopened->sync(again, 1);
  // What was read back counts as already saved, so starting up does not rewrite the files.
  EXPECT_EQ(counter.writes, 0);
  EXPECT_EQ(snapshot(dir.path), files);
  // The stored tip loads back through the session, once; the cache serves the second time.
  brush::BrushSettings b = restored[restored.size() - 3].brush;
  engine::Session later;
  later.preset_store = std::move(reopened);
  ASSERT_TRUE(later.load_brush_tips(b));
  EXPECT_EQ(std::get<StoredTile>(b.tip).resolved, tip);
  // A new copy, its tip still unresolved, so this really asks the store again instead of finding
  // the pixels in place.
  brush::BrushSettings b2 = restored[restored.size() - 3].brush;
  ASSERT_TRUE(later.load_brush_tips(b2));
  EXPECT_EQ(static_cast<Store&>(*later.preset_store).tip_loads(), 1u);

  // Renaming a group writes the new file and removes the old; dropping both users of the tip
  // removes the tip files.
  for (BrushPreset& p : presets)
    if (p.group == "My Brushes") p.group = "Renamed";
  ++session.tools.presets_generation;
  session.sync_preset_store();
  files = snapshot(dir.path);
  EXPECT_TRUE(files.contains(group_file_name("Renamed")));
  EXPECT_FALSE(files.contains(group_file_name("My Brushes")));
  std::erase_if(presets, [](const BrushPreset& p) { return p.group == "Renamed"; });
  ++session.tools.presets_generation;
  session.sync_preset_store();
  files = snapshot(dir.path);
  EXPECT_FALSE(files.contains("tips/" + key + ".ostreltip"));
  // The file of the ungrouped preset and the index are left, so the preview went together with its
  // tip.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(store.messages.empty());
}

// Shows that groups are saved independently: an error in "One" is reported, while "Two" and the
// index are still written.
TEST(PresetStoreSync, AFailedWriteKeepsTheOldFileAndTheOthersGoOn) {
  TempDir dir;
  auto watched = std::make_unique<Watched>(dir.path);
  Watched& files = *watched;
  Store store(std::move(watched));
  // Starts from the complete built-in list so that none of them counts as hidden.
  std::vector<BrushPreset> presets = brush::presets::builtin();
  presets.push_back(user("A", "One"));
  presets.push_back(user("B", "Two"));
  store.sync(presets, 1);
  const auto before = snapshot(dir.path);
  presets[presets.size() - 2].name = "A2";
  presets.back().name = "B2";
  std::swap(presets.front(), presets[1]);  // the order of the built-ins changes: the index lists it
  files.failing = group_file_name("One");
  store.sync(presets, 2);
  // Stops here on a wrong count, because the next line reads the first message.
  ASSERT_EQ(store.messages.size(), 1u);
  EXPECT_EQ(store.messages[0], "Couldn't save brush presets `One`: disk full");
  const auto after = snapshot(dir.path);
  EXPECT_EQ(after.at(group_file_name("One")), before.at(group_file_name("One")));
  EXPECT_NE(after.at(group_file_name("Two")), before.at(group_file_name("Two")));
  EXPECT_NE(after.at("index.json").find("\"order\": [\n"), std::string::npos);
  // The failed group is tried again at the next change.
  files.failing.clear();
  // Changes a preset of "Two" and leaves "One" alone, so finding "A2" below proves that the store
  // remembered the unsaved group.
  ++presets.back().brush.size;
  store.sync(presets, 3);
  EXPECT_NE(read_text(dir.path / group_file_name("One")).find("\"A2\""), std::string::npos);
}

TEST(PresetStoreSync, ActionFile) {
  TempDir dir;
  auto watched = std::make_unique<Watched>(dir.path);
  Watched& files = *watched;
  Store store(std::move(watched));
  engine::ActionState actions;
  // The first sync writes a file even for an empty list.
  store.sync_actions(actions, 1);
  EXPECT_EQ(read_text(dir.path / "actions.json"), "{\n  \"version\": 1,\n  \"actions\": []\n}");
  engine::Action a;
  a.name = "Thumb";
  a.steps.push_back({"image.flatten", doc::text_styles::JsonBox(base::json::Value::object())});
  a.disabled = {0};
  a.set = "Set";
  actions.actions.push_back(a);
  store.sync_actions(actions, 1);  // the same revision: nothing
  // The one write came from the first sync. The added action went unnoticed because the revision
  // did not move.
  EXPECT_EQ(files.writes, 1);
  store.sync_actions(actions, 2);
  EXPECT_EQ(read_text(dir.path / "actions.json"),
            "{\n  \"version\": 1,\n  \"actions\": [\n    {\n      \"name\": \"Thumb\",\n      \"steps\": [\n        [\n"
            "          \"image.flatten\",\n          {}\n        ]\n      ],\n      \"disabled\": [\n        0\n      ],\n"
            "      \"set\": \"Set\"\n    }\n  ]\n}");
  files.failing = "actions.json";
  store.sync_actions(actions, 3);
  store.sync_actions(actions, 3);
  // Two messages for one revision: a failed write does not mark the revision as saved, so the
  // second call tries again.
  EXPECT_EQ(store.messages, (std::vector<std::string>(2, "Couldn't save actions: disk full")));
}

// A process killed while it replaces a store file leaves the old file whole.
TEST(PresetStoreFiles, AKillDuringAWriteLeavesTheOldFile) {
  TempDir dir;
  auto files = folder_files(dir.path);
  const std::string old_text = "{\"version\": 1}";
  ASSERT_TRUE(files->write("index.json", std::vector<std::uint8_t>(old_text.begin(), old_text.end())));
  // 48 MiB make a write long enough for the kill to be likely to land inside it.
  const std::vector<std::uint8_t> large(48u << 20, 'x');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child rewrites the file until it is killed, so it does not fall through into the rest
      // of the test.
      for (;;) (void)files->write("index.json", large);
    }
    // Waits of 30, 50 and 70 ms make the kills land at different moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * attempt));
    ::kill(child, SIGKILL);
    // The child is waited for before the file is read, so no write is still under way at the
    // check.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = read_text(dir.path / "index.json");
    // Either version may be there, but it has to be complete. The size is printed rather than the
    // text, which can be 48 MiB long.
    EXPECT_TRUE(now == old_text || now.size() == large.size()) << now.size();
  }
}

TEST(PresetStoreFiles, NamesStayInsideTheFolder) {
  TempDir dir;
  // The store sits one level below the temporary folder, so a name that climbed out would still
  // land where the last check can look for it.
  auto files = folder_files(dir.path / "store");
  // A leading parent step, one hidden behind a folder, an absolute path and an empty component.
  for (const char* name : {"../escape", "tips/../../x", "/abs", "a//b"}) {
    EXPECT_FALSE(files->write(name, std::vector<std::uint8_t>{1})) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path / "escape"));
}

}  // namespace
