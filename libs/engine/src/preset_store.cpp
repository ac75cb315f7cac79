// The preset store's brush files: one compact group file per group of user presets and the index of
// groups, hidden built-ins and order; the action list file; and the store's folder on disk.

#include "ostrel/base/ascii_case.hpp"
#include "ostrel/engine/preset_store.hpp"

#include <blake3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session_records.hpp"

namespace ostrel::engine::preset_store {

using base::json::Layout;
using base::json::TextWriter;
using base::json::Value;
using brush::BrushPreset;
using brush::GrayTile;
using brush::StoredTile;

namespace {

// Caps the group text sync writes and the bytes open reads back, so both sides must use the same
// value. It is 16 × 1'048'576, the 16 MB of the message in sync.
constexpr std::uint64_t MAX_GROUP_FILE = 16'777'216;
// Counts group files and tip files together. put_tip checks the same limit through its own
// constant in preset_store_tips.cpp, so the two must change together.
constexpr std::uint64_t MAX_STORE = 2'147'483'648;
constexpr std::uint64_t MAX_ACTIONS_FILE = 16'777'216;
constexpr char GROUP_EXTENSION[] = ".ostrelbrushes";

bool same_name(std::string_view a, std::string_view b) { return base::equal_ignoring_ascii_case(a, b); }

// Filled on the first call and kept in table order; write_index compares positions in this list,
// so it must not be sorted.
const std::vector<std::string>& builtin_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const BrushPreset& p : brush::presets::builtin()) out.push_back(p.name);
    return out;
  }();
  return names;
}

std::string shown(std::string_view group) {
  return group.empty() ? std::string("(ungrouped)") : std::string(group);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The cast makes the product 64-bit, so a 65536 × 65536 tile can't wrap to 0 and match an empty
// sample list.
bool valid(const GrayTile& t) {
  return t.width() > 0 && t.height() > 0 && t.samples().size() == static_cast<std::uint64_t>(t.width()) * t.height();
}

// The three tip samples of a brush, in the order tip, dual tip, texture.
struct Samples {
  // At most one of the two pointers is set; both stay null for a round tip or a procedural
  // pattern. They point into the brush settings they were taken from, so they last only until that
  // place is reassigned.
  const GrayTile* inline_tile = nullptr;
  const StoredTile* stored = nullptr;
};
// The slot numbers are a contract: set_stored and the key lists in sync and read_group use the
// same 0, 1, 2.
std::array<Samples, 3> samples_of(const brush::BrushSettings& b) {
  std::array<Samples, 3> out{};
  const auto take = [](const auto& place, Samples& s) {
    s.inline_tile = std::get_if<GrayTile>(&place);
    s.stored = std::get_if<StoredTile>(&place);
  };
  take(b.tip, out[0]);
  take(b.dualBrush.tip, out[1]);
  take(b.texture.pattern, out[2]);
  return out;
}

// Works on its own copy, so the caller's brush keeps its samples. The JSON then holds no sample
// data; the preset's "tips" object carries the references instead.
brush::BrushSettings stripped(brush::BrushSettings b) {
  b.tip = brush::RoundTip{};
  b.dualBrush.tip = brush::RoundTip{};
  // A procedural pattern has no samples and is kept as it is. A sampled one gives way to a
  // placeholder, which set_stored overwrites when the group is read back.
  if (!std::holds_alternative<brush::ProceduralPattern>(b.texture.pattern))
    b.texture.pattern = brush::ProceduralPattern{brush::PatternStyle::Paper, 128, 1};
  return b;
}

}  // namespace

// An empty slot leaves the brush as it is, so a round tip or a procedural pattern survives. sync
// uses this to swap inline tiles for references, read_group to fill in the stripped places.
void set_stored(brush::BrushSettings& b, const std::array<std::optional<StoredTile>, 3>& tiles) {
  if (tiles[0]) b.tip = *tiles[0];
  if (tiles[1]) b.dualBrush.tip = *tiles[1];
  if (tiles[2]) b.texture.pattern = *tiles[2];
}

// Builds a readable stem plus a hash of the unchanged name: "Ink/Wash" and "Ink_Wash" share the
// stem "Ink_Wash" but differ in the hash. The result is also the key of synced_, so a changed
// scheme makes sync write every group under a new name and remove the old file.
std::string group_file_name(std::string_view group) {
  std::string stem;
  std::size_t chars = 0;
  // The limit counts decoded characters, while `at` moves by their byte length. Each character
  // adds one byte to the stem, so a multi-byte letter becomes a single underscore and the stem
  // stays within 48 bytes.
  for (std::size_t at = 0; at < group.size() && chars < 48; ++chars) {
    const base::Utf8Char c = base::decode_utf8(group, at, base::Utf8Invalid::Replace);
    at += c.length;
    const char32_t v = c.value;
    const bool keep = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9') || v == ' ' ||
                      v == '-' || v == '_';
    stem += keep ? static_cast<char>(v) : '_';
  }
  // Trims spaces at both ends. A name of spaces alone leaves an empty stem and takes the same
  // fallback as the empty name, yet the hash still tells the two apart.
  const auto first = stem.find_first_not_of(' ');
  stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of(' ') - first + 1);
  if (stem.empty()) stem = "Ungrouped";
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, group.data(), group.size());
  std::uint8_t digest[4];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return fmt::format("{}-{:02x}{:02x}{:02x}{:02x}{}", stem, digest[0], digest[1], digest[2], digest[3], GROUP_EXTENSION);
}

namespace {

// Holds a preset's new references until its group file is written; the session's preset is not
// touched before that.
struct Member {
  std::size_t index;  // in the session's list
  std::array<std::optional<StoredTile>, 3> results;
};

void write_strings(TextWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

std::string index_text(const IndexFile& index) {
  TextWriter w(Layout::Pretty);
  w.begin_object();
  w.key("version");
  w.u64(1);
  w.key("groups");
  write_strings(w, index.groups);
  w.key("hiddenBuiltins");
  write_strings(w, index.hiddenBuiltins);
  w.key("order");
  write_strings(w, index.order);
  w.end_object();
  return w.take();
}

}  // namespace

// Runs in a fixed order: tips, then the group file that refers to them, then removal of group
// files without members, then removal of tips no group uses, then the index. A group file is thus
// never written before its tips, and old tips go only after the groups have moved on.
void Store::sync(std::vector<BrushPreset>& presets, std::uint64_t generation) {
  // Only recorded, not compared, and set before any work, so a sync in which some group fails
  // still counts for this generation.
  synced_revision_ = generation;
  // Groups of user presets, in the order of their first member.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i].builtin) continue;
    // Group names are compared exactly, so "Ink" and "ink" are two groups with two files.
    auto it = std::ranges::find_if(groups, [&](const auto& g) { return g.first == presets[i].group; });
    if (it == groups.end()) groups.push_back({presets[i].group, {i}});
    else it->second.push_back(i);
  }
  std::vector<std::string> names;
  for (const auto& [group, members] : groups) {
    const std::string name = group_file_name(group);
    // Listed before anything can fail, so the removal loop below leaves the earlier file of a
    // group whose save fails.
    names.push_back(name);
    // Skips a group whose members equal, in the same order, what was last written or read. Moving
    // a preset within its group is therefore enough to cause a rewrite.
    if (auto it = synced_.find(name); it != synced_.end() && !it->second.rewrite &&
                                      it->second.last_presets.size() == members.size() &&
                                      std::ranges::equal(members, it->second.last_presets,
                                                         [&](std::size_t i, const BrushPreset& p) { return presets[i] == p; })) {
      continue;
    }
    // The file failed to load in open, so its presets are not in the session; writing the group
    // now would replace them with the new members alone.
    if (unreadable_.contains(name)) {
      messages.push_back(fmt::format("Couldn't save brush presets `{}`: {} could not be read, so it was left unchanged",
                                     shown(group), name));
      continue;
    }
    const auto failed = [&](std::string_view why) {
      messages.push_back(fmt::format("Couldn't save brush presets `{}`: {}", shown(group), why));
    };
    // Adds up what the store will hold besides this group's own file, which is about to be
    // replaced. It is taken before put_tip adds to tip_sizes_, so this group's new tips are
    // counted once, through `running`.
    std::uint64_t base = 0;
    for (const auto& [other, entry] : synced_)
      if (other != name) base += entry.file_size;
    for (const auto& [key, size] : tip_sizes_) base += size;
    std::uint64_t running = 0;

    std::vector<Member> done;
    std::vector<std::string> tip_keys;
    // Two presets with the same tip share one entry, and the sorted map gives the same text for
    // the same set of tips.
    std::map<std::string, std::tuple<std::uint32_t, std::uint32_t, std::string>> tips;
    // Text in here ends both loops and drops the whole group; a group file is written with all its
    // members or not at all.
    std::string failure;
    for (std::size_t i : members) {
      const BrushPreset& p = presets[i];
      Member m{i, {}};
      const auto sample = samples_of(p.brush);
      for (std::size_t k = 0; k < 3 && failure.empty(); ++k) {
        std::optional<StoredTile> result;
        if (const GrayTile* tile = sample[k].inline_tile) {
          if (!valid(*tile)) {
            failure = fmt::format("preset `{}` has an invalid tip", p.name);
            break;
          }
          std::string key = tip_hash(*tile);
          // The key is a hash of the content, so a tile already stored, by this group or another,
          // is not written again.
          if (!tip_sizes_.contains(key)) {
            if (auto put = put_tip(key, *tile, base, running, p.name); !put) {
              failure = put.error();
              break;
            }
          }
          result = StoredTile{std::move(key), tile->width(), tile->height(), tile->preview(brush::PREVIEW_SIZE), std::nullopt};
        } else if (const StoredTile* stored = sample[k].stored) {
          // A reference to a tip the store doesn't hold would produce a group file that can't be
          // resolved on reading, so the group fails instead.
          if (!tip_sizes_.contains(stored->key)) {
            failure = fmt::format("the tip of `{}` is missing from the preset store", p.name);
            break;
          }
          result = *stored;
          // Drops any attached tile so the preset keeps only key, size and preview; load_tile then
          // goes through its cache for the samples.
          result->resolved.reset();
        }
        // Round tips and procedural patterns have nothing to store, so their slot stays empty and
        // gets no key in the file.
        if (!result) continue;
        // The preview is stored as a tip file of its own under its own hash, because read_group
        // loads previews without decoding the full tip.
        const std::string preview_key = tip_hash(result->preview);
        if (!tip_sizes_.contains(preview_key)) {
          if (auto put = put_tip(preview_key, result->preview, base, running, p.name); !put) {
            failure = put.error();
            break;
          }
        }
        // Both keys are kept so the cleanup below spares both files. Repeats do no harm, as they
        // are gathered into a set.
        tip_keys.push_back(result->key);
        tip_keys.push_back(preview_key);
        tips[result->key] = {result->width, result->height, preview_key};
        m.results[k] = std::move(result);
      }
      if (!failure.empty()) break;
      done.push_back(std::move(m));
    }
    if (!failure.empty()) {
      // The group's earlier entry in synced_, if there is one, stays and keeps protecting its
      // tips. Tips already written for this attempt are removed by the cleanup below unless
      // another group uses them.
      failed(failure);
      continue;
    }

    TextWriter w(Layout::Compact);
    w.begin_object();
    w.key("format");
    w.string("ostrel-brush-group");
    w.key("version");
    w.u64(1);
    w.key("group");
    w.string(group);
    w.key("presets");
    w.begin_array();
    for (const Member& m : done) {
      const BrushPreset& p = presets[m.index];
      w.begin_object();
      w.key("name");
      w.string(p.name);
      w.key("brush");
      base::json::Codec<brush::BrushSettings>::write(w, stripped(p.brush));
      w.key("tips");
      w.begin_object();
      // These names must match the list in read_group and follow the slot order of samples_of.
      static constexpr std::string_view keys[] = {"tip", "dualTip", "texture"};
      for (std::size_t k = 0; k < 3; ++k) {
        if (!m.results[k]) continue;
        w.key(keys[k]);
        w.string(m.results[k]->key);
      }
      w.end_object();
      // Folder and captures are written only when they differ from the default; read_group takes a
      // missing key as that default.
      if (!p.folder.empty()) {
        w.key("folder");
        write_strings(w, p.folder);
      }
      if (p.captures != brush::PresetCaptures{}) {
        w.key("captures");
        base::json::Codec<brush::PresetCaptures>::write(w, p.captures);
      }
      w.end_object();
    }
    w.end_array();
    if (!tips.empty()) {
      w.key("tips");
      w.begin_object();
      // One table per file gives the size and preview key of each tip; presets refer to it by key,
      // and read_group refuses the file when a reference has no entry.
      for (const auto& [key, info] : tips) {
        w.key(key);
        w.begin_object();
        w.key("width");
        w.u64(std::get<0>(info));
        w.key("height");
        w.u64(std::get<1>(info));
        w.key("preview");
        w.string(std::get<2>(info));
        w.end_object();
      }
      w.end_object();
    }
    w.end_object();
    const std::string text = w.take();
    // Checked before writing because open reads with the same cap: a larger file would be written
    // but could not be loaded again.
    if (text.size() > MAX_GROUP_FILE) {
      failed(fmt::format("the group is too large to save ({} MB limit)", 16));
      continue;
    }
    // `running` already includes the tips written for this group, so this is the final total. The
    // 2048 MB in the message is MAX_STORE divided by 1'048'576.
    if (text.size() + running + base > MAX_STORE) {
      failed(fmt::format("the preset store is full ({} MB limit)", 2048));
      continue;
    }
    if (auto written = files_->write(name, bytes_of(text)); !written) {
      failed(written.error());
      continue;
    }
    Synced entry;
    // Only after the write succeeds do the session's presets switch to stored references. The copy
    // for last_presets is taken after set_stored; taken before, it would hold the inline tiles and
    // the next sync would not compare against what the session now has.
    for (const Member& m : done) {
      set_stored(presets[m.index].brush, m.results);
      entry.last_presets.push_back(presets[m.index]);
    }
    entry.tip_keys = std::move(tip_keys);
    entry.file_size = text.size();
    synced_[name] = std::move(entry);
  }

  // A renamed group has its new file written above before the old one goes here. Files open could
  // not read have no entry in synced_, so this loop does not touch them.
  for (auto it = synced_.begin(); it != synced_.end();) {
    if (std::ranges::find(names, it->first) != names.end()) {
      ++it;
      continue;
    }
    // When removal fails the entry stays, so the file still counts towards the store's size and
    // the next sync tries again.
    if (auto removed = files_->remove(it->first); !removed) {
      messages.push_back(fmt::format("Couldn't delete brush presets file: {}", removed.error()));
      ++it;
    } else {
      it = synced_.erase(it);
    }
  }

  // Gathered after the updates above, so it holds the new tips of saved groups and the old tips of
  // groups whose save failed.
  std::set<std::string, std::less<>> referenced;
  for (const auto& [name, entry] : synced_) referenced.insert(entry.tip_keys.begin(), entry.tip_keys.end());
  for (auto it = tip_sizes_.begin(); it != tip_sizes_.end();) {
    if (referenced.contains(it->first)) {
      ++it;
      continue;
    }
    if (auto removed = files_->remove(tip_file_name(it->first)); !removed) {
      messages.push_back(fmt::format("Couldn't delete brush tip: {}", removed.error()));
      ++it;
    } else {
      it = tip_sizes_.erase(it);
    }
  }
  // Comes last because the index lists a group only when synced_ has an entry for it.
  write_index(presets, names);
}

void Store::write_index(const std::vector<BrushPreset>& presets, const std::vector<std::string>& names) {
  IndexFile index;
  // A group whose first save failed, or whose file is unreadable, has no entry in synced_ and is
  // left out, so the index names only files the store knows.
  for (const std::string& name : names)
    if (synced_.contains(name)) index.groups.push_back(name);
  for (const std::string& builtin : builtin_names())
    if (std::ranges::none_of(presets, [&](const BrushPreset& p) { return same_name(p.name, builtin); }))
      index.hiddenBuiltins.push_back(builtin);
  // The order is written only when the built-in table order and "built-ins first" do not give it.
  bool plain = true;
  // Built-ins at table positions 0, 2, 5 count as plain, since the gaps are covered by the hidden
  // list. With 0, 5, 2 the last one fails the test 2 <= 5 and the order is written.
  std::optional<std::size_t> last_position;
  bool user_seen = false;
  for (const BrushPreset& p : presets) {
    if (!p.builtin) {
      user_seen = true;
      continue;
    }
    const auto at = std::ranges::find(builtin_names(), p.name);
    const bool found = at != builtin_names().end();
    const std::size_t position = static_cast<std::size_t>(at - builtin_names().begin());
    // The order is needed when a built-in follows a user preset, has a name the table lacks, or
    // stands no later in the table than the built-in before it.
    if (user_seen || !found || (last_position && position <= *last_position)) {
      plain = false;
      break;
    }
    last_position = position;
  }
  if (!plain)
    for (const BrushPreset& p : presets) index.order.push_back(p.name);
  if (last_index_ == index) return;
  // With no index known and nothing to record, no file is created; the empty index is still
  // remembered so later syncs compare against it.
  if (!last_index_ && index.groups.empty() && index.hiddenBuiltins.empty() && index.order.empty()) {
    last_index_ = index;
    return;
  }
  // On failure last_index_ keeps its old value, so the next sync sees a difference and writes
  // again.
  if (auto written = files_->write("index.json", bytes_of(index_text(index))); !written) {
    messages.push_back(fmt::format("Couldn't save the brush preset index: {}", written.error()));
    return;
  }
  last_index_ = std::move(index);
}

namespace {

std::string actions_text(const ActionState& actions) {
  TextWriter w(Layout::Pretty);
  w.begin_object();
  w.key("version");
  w.u64(1);
  w.key("actions");
  w.begin_array();
  // An empty list leaves its key out altogether.
  const auto indices = [&](std::string_view key, const std::vector<std::uint64_t>& list) {
    if (list.empty()) return;
    w.key(key);
    w.begin_array();
    for (std::uint64_t i : list) w.u64(i);
    w.end_array();
  };
  for (const Action& a : actions.actions) {
    w.begin_object();
    w.key("name");
    w.string(a.name);
    w.key("steps");
    w.begin_array();
    // A step is a two-element array, the id first and its parameters second.
    for (const ActionStep& step : a.steps) {
      w.begin_array();
      w.string(step.id);
      w.value(step.params.get());
      w.end_array();
    }
    w.end_array();
    // Sorts copies, so the session's lists keep their order and the text doesn't depend on it: {3,
    // 1} and {1, 3} both give [1,3].
    std::vector<std::uint64_t> disabled = a.disabled, dialogs = a.dialogs;
    std::ranges::sort(disabled);
    std::ranges::sort(dialogs);
    indices("disabled", disabled);
    indices("dialogs", dialogs);
    if (a.set) {
      w.key("set");
      w.string(*a.set);
    }
    if (!a.color.empty()) {
      w.key("color");
      w.string(a.color);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace

// Failures that the same revision would only repeat (unreadable file, text that can't be built,
// text too large) record the revision, so each is reported once per revision. A failed write does
// not, so the next call tries again.
void Store::sync_actions(const ActionState& actions, std::uint64_t revision) {
  if (revision == actions_revision_) return;
  if (actions_unreadable_) {
    messages.push_back("Couldn't save actions: actions.json could not be read, so it was left unchanged");
    actions_revision_ = revision;
    return;
  }
  std::string text;
  try {
    text = actions_text(actions);
  } catch (const std::exception& e) {
    messages.push_back(fmt::format("Couldn't save actions: {}", e.what()));
    actions_revision_ = revision;
    return;
  }
  if (text.size() > MAX_ACTIONS_FILE) {
    messages.push_back(fmt::format("actions: the action list is too large to save ({} MB limit)", 16));
    actions_revision_ = revision;
    return;
  }
  // Returns without recording the revision, because a write may succeed later with the same
  // actions.
  if (auto written = files_->write("actions.json", bytes_of(text)); !written) {
    messages.push_back(fmt::format("Couldn't save actions: {}", written.error()));
    return;
  }
  actions_revision_ = revision;
}

// ---- The folder on disk, and a store over files written before ----

namespace {

class FolderFiles final : public PresetFiles {
 public:
  explicit FolderFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<std::vector<std::uint8_t>, std::string> read(const std::string& name, std::uint64_t max_bytes) override {
    auto path = resolve(name);
    if (!path) return std::unexpected(path.error());
    auto bytes = file_access::read_file(*path, max_bytes);
    if (!bytes) return std::unexpected(bytes.error().error.message());
    return std::move(*bytes);
  }

  // Folders are created on each write, so the first tip brings "tips" into being and the store
  // needs no setup step; folders that already exist are not an error.
  std::expected<void, std::string> write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    auto path = resolve(name);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("can't create `{}`: {}", path->parent_path().string(), ec.message()));
    if (auto written = file_access::write_file(*path, bytes); !written) return std::unexpected(written.error().error.message());
    return {};
  }

  std::expected<void, std::string> remove(const std::string& name) override {
    auto path = resolve(name);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Removing a file that isn't there returns false with no error code and counts as success,
    // which lets sync drop its entry for a file that is already gone.
    if (!std::filesystem::remove(*path, ec) && ec)
      return std::unexpected(fmt::format("can't remove `{}`: {}", path->string(), ec.message()));
    return {};
  }

  std::vector<std::string> list(const std::string& folder) override {
    std::vector<std::string> out;
    auto path = resolve(folder);
    if (!path) return out;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty range instead of throwing, so a
    // store that was never written lists as empty.
    for (const auto& entry : std::filesystem::directory_iterator(*path, ec))
      if (entry.is_regular_file(ec)) out.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes open visit the files in the same order each
    // time.
    std::ranges::sort(out);
    return out;
  }

 private:
  // Names are the store's own, but a name never leaves the folder whatever it holds.
  std::expected<std::filesystem::path, std::string> resolve(std::string_view name) const {
    std::filesystem::path out = folder_;
    std::size_t at = 0;
    // An empty name skips the loop and means the folder itself, as list("") needs. "tips/a" gives
    // the parts "tips" and "a"; a leading, trailing or doubled slash gives an empty part and is
    // refused.
    while (at <= name.size() && !name.empty()) {
      // Without a further slash find returns npos, which min brings down to the end of the name;
      // `at` then moves past the size and ends the loop.
      const std::size_t end = std::min(name.find('/', at), name.size());
      const std::string_view part = name.substr(at, end - at);
      if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
        return std::unexpected(fmt::format("`{}` is not a name inside the preset store", name));
      out /= std::string(part);
      at = end + 1;
    }
    return out;
  }

  std::filesystem::path folder_;
};

// A file of the store read within what a preset file can hold.
base::json::Result<Value> parse_stored(std::span<const std::uint8_t> bytes) {
  return base::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           base::json::Bound{actions_cmds::MAX_VALUE_BYTES, "a preset file"});
}

// An absent file, a failed read and bad JSON all come back as nullopt, so a caller who must tell
// them apart has to look at the listing, as open does for actions.json.
std::optional<Value> parsed(PresetFiles& files, const std::string& name, std::uint64_t max) {
  auto bytes = files.read(name, max);
  if (!bytes) return std::nullopt;
  auto v = parse_stored(*bytes);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Null or a value that isn't an array gives an empty list, and elements that aren't strings are
// dropped, so a damaged index costs order or hidden names but doesn't stop open.
std::vector<std::string> strings(const Value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const Value& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The presets of a group file with their tips as references whose previews come from the tip
// files; none when the file is not one the store wrote.
std::optional<std::vector<BrushPreset>> read_group(PresetFiles& files, const Value& v) {
  if (!v.is_object() || v.value("format", "") != "ostrel-brush-group" || !v.contains("presets") ||
      !v["presets"].is_array() || !v.contains("group") || !v["group"].is_string())
    return std::nullopt;
  const Value tips = v.value("tips", Value::object());
  std::vector<BrushPreset> out;
  // One bad preset rejects the whole group. Were it skipped, the file would count as read and a
  // later rewrite would lose that preset for good.
  for (const Value& stored : v["presets"]) {
    if (!stored.is_object() || !stored.contains("brush") || !stored.contains("name") || !stored["name"].is_string())
      return std::nullopt;
    auto brush = base::json::Codec<brush::BrushSettings>::read(stored["brush"]);
    if (!brush) return std::nullopt;
    BrushPreset p;
    p.name = stored["name"].get<std::string>();
    p.group = v["group"].get<std::string>();
    p.brush = std::move(*brush);
    p.folder = strings(stored.contains("folder") ? &stored["folder"] : nullptr);
    if (stored.contains("captures")) {
      auto captures = base::json::Codec<brush::PresetCaptures>::read(stored["captures"]);
      if (!captures) return std::nullopt;
      p.captures = *captures;
    }
    std::array<std::optional<StoredTile>, 3> refs;
    static constexpr const char* keys[] = {"tip", "dualTip", "texture"};
    const Value refs_json = stored.value("tips", Value::object());
    for (std::size_t k = 0; k < 3; ++k) {
      // A missing reference leaves the slot empty, and set_stored then keeps the round tip or
      // pattern that came with the brush.
      if (!refs_json.contains(keys[k]) || !refs_json[keys[k]].is_string()) continue;
      const std::string key = refs_json[keys[k]].get<std::string>();
      if (!tips.contains(key)) return std::nullopt;
      const Value& info = tips[key];
      const std::string preview_key = info.value("preview", "");
      // Only the preview is read and decoded here; the full tip waits until load_tile asks for it.
      auto preview_bytes = files.read(tip_file_name(preview_key), 67'108'864);
      if (!preview_bytes) return std::nullopt;
      auto preview = decode_tip_max(*preview_bytes, 16384);
      if (!preview) return std::nullopt;
      // Width and height come from the group file's table; load_tile later compares them with the
      // decoded tip.
      refs[k] = StoredTile{key, info.value("width", 0u), info.value("height", 0u), std::move(*preview), std::nullopt};
    }
    set_stored(p.brush, refs);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::unique_ptr<PresetFiles> folder_files(std::filesystem::path folder) {
  return std::make_unique<FolderFiles>(std::move(folder));
}

// A variable set to nothing counts as unset. XDG_CONFIG_HOME=/cfg gives /cfg/ostrel/presets;
// otherwise HOME=/h gives /h/.config/ostrel/presets; with neither there is no folder.
std::optional<std::filesystem::path> default_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::filesystem::path(config) / "ostrel" / "presets";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "ostrel" / "presets";
  return std::nullopt;
}

// Rebuilds from disk the state sync compares against, and writes nothing. Bad files don't make it
// fail: they are marked unreadable or passed over, and the rest still loads.
std::unique_ptr<Store> Store::open(std::unique_ptr<PresetFiles> files, std::uint64_t actions_revision) {
  auto store = std::make_unique<Store>(std::move(files));
  PresetFiles& f = *store->files_;
  for (const std::string& name : f.list("tips")) {
    const auto dot = name.find('.');
    // The suffix is taken from the first dot, so "ab.ostreltip" gives the key "ab" while
    // "ab.ostreltip.tmp" is passed over.
    if (dot == std::string::npos || name.substr(dot) != ".ostreltip") continue;
    if (auto bytes = f.read("tips/" + name, 67'108'864)) store->tip_sizes_[name.substr(0, dot)] = bytes->size();
  }
  for (const std::string& name : f.list("")) {
    if (!name.ends_with(GROUP_EXTENSION)) continue;
    auto bytes = f.read(name, MAX_GROUP_FILE);
    std::optional<std::vector<BrushPreset>> presets;
    if (bytes) {
      if (auto v = parse_stored(*bytes))
        presets = read_group(f, *v);
    }
    // Covers a failed read, bad JSON and a wrong shape alike; sync then refuses to overwrite that
    // name.
    if (!presets) {
      store->unreadable_.insert(name);
      continue;
    }
    Synced entry;
    // Recreates the key list sync would have kept. Hashing the preview gives its file's key again,
    // because tips are named by their content.
    for (const BrushPreset& p : *presets) {
      for (const Samples& s : samples_of(p.brush)) {
        if (!s.stored) continue;
        entry.tip_keys.push_back(s.stored->key);
        entry.tip_keys.push_back(tip_hash(s.stored->preview));
      }
    }
    entry.last_presets = std::move(*presets);
    entry.file_size = bytes->size();
    store->synced_[name] = std::move(entry);
  }
  if (auto index = parsed(f, "index.json", MAX_GROUP_FILE); index && index->is_object()) {
    store->last_index_ = IndexFile{strings(index->contains("groups") ? &(*index)["groups"] : nullptr),
                                   strings(index->contains("hiddenBuiltins") ? &(*index)["hiddenBuiltins"] : nullptr),
                                   strings(index->contains("order") ? &(*index)["order"] : nullptr)};
  }
  // The listing separates a missing actions.json, which may be created, from one that exists but
  // can't be parsed, which must be left as it is.
  const auto top = f.list("");
  if (std::ranges::find(top, "actions.json") != top.end() && !parsed(f, "actions.json", MAX_ACTIONS_FILE))
    store->actions_unreadable_ = true;
  // The caller's revision counts as already saved, so sync_actions does nothing until the number
  // changes.
  store->actions_revision_ = actions_revision;
  return store;
}

std::vector<BrushPreset> Store::stored_presets() const {
  std::vector<BrushPreset> builtins = brush::presets::builtin();
  std::vector<BrushPreset> users;
  const std::vector<std::string> groups = last_index_ ? last_index_->groups : std::vector<std::string>{};
  // Groups come in the index's order first; those the index doesn't name follow in the order of
  // synced_, so a lost index costs order but no presets.
  for (const std::string& name : groups)
    if (auto it = synced_.find(name); it != synced_.end()) users.insert(users.end(), it->second.last_presets.begin(), it->second.last_presets.end());
  for (const auto& [name, entry] : synced_)
    if (std::ranges::find(groups, name) == groups.end()) users.insert(users.end(), entry.last_presets.begin(), entry.last_presets.end());
  if (last_index_) {
    std::erase_if(builtins, [&](const BrushPreset& p) {
      return std::ranges::any_of(last_index_->hiddenBuiltins, [&](const std::string& h) { return same_name(h, p.name); });
    });
  }
  std::vector<BrushPreset> out = std::move(builtins);
  out.insert(out.end(), std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
  if (last_index_ && !last_index_->order.empty()) {
    // Each name of the order takes the first preset of that name not placed yet; the rest follow.
    std::vector<BrushPreset> ordered;
    // With the order B, A, B and presets A, B1, B2, C, where B1 and B2 are both named B, the
    // result is B1, A, B2, C. Erasing each placed preset is what lets the second B reach B2.
    for (const std::string& name : last_index_->order) {
      auto it = std::ranges::find_if(out, [&](const BrushPreset& p) { return p.name == name; });
      if (it == out.end()) continue;
      ordered.push_back(std::move(*it));
      out.erase(it);
    }
    ordered.insert(ordered.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    out = std::move(ordered);
  }
  return out;
}

}  // namespace ostrel::engine::preset_store
