/*
 * Holds the command table, the command registry and the command search to each other and to fixed
 * expectations. The first tests read the table's rows directly: their counts, positions, menu
 * paths and notations. The next ones compare each row with the registry record at the same
 * position and require a predicate and a handler of each record. The rest pass listing entries,
 * written by hand or built from the rows, through the filter, and check the keywords, the
 * suggestions for misspelt ids and the lower-casing.
 */
#include "ostrel/engine/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using command_table::Row;

// Throws when no row has the id, so a mistyped id fails the test by name instead of reading past
// the table. The returned reference outlives the local `table`, which relies on rows() giving a
// view of storage that lasts beyond this call.
const Row& row_of(std::string_view id) {
  const auto table = command_table::rows();
  const auto it = std::ranges::find(table, id, &Row::id);
  if (it == table.end()) throw std::runtime_error("no row " + std::string(id));
  return *it;
}

// Gives the table's size for an id without a row, because find then returns end(). Compare the
// result with table.size() before using it as an index.
std::size_t position_of(std::string_view id) {
  const auto table = command_table::rows();
  return static_cast<std::size_t>(std::ranges::find(table, id, &Row::id) - table.begin());
}

TEST(CommandTable, SizesOfTheVocabulary) {
  const auto table = command_table::rows();
  // The counts in this test are exact, so a change that adds or removes a row, or gives one a menu
  // path or a shortcut, has to update the numbers here as well.
  ASSERT_EQ(table.size(), 918u);
  EXPECT_EQ(command_table::row_count(), table.size());
  // A set keeps one copy of a repeated id, so its size falls below the row count as soon as two
  // rows share an id.
  std::set<std::string_view> ids;
  std::size_t menus = 0, shortcuts = 0, recordable = 0, empty = 0, results = 0;
  for (const Row& row : table) {
    ids.insert(row.id);
    menus += !row.menu.empty();
    shortcuts += !row.shortcut.empty();
    recordable += row.recordable;
    // Only a notation that is exactly {} counts. The one of layer.newAdjustmentLayer.invert begins
    // with {} but goes on with more parameters, so it is left out.
    empty += row.params == "{}";
    // Counts the notations with an arrow; in actions.conditional the arrow stands between the
    // parameters and the fields of the result.
    results += row.params.find("\u2192") != std::string_view::npos;
    EXPECT_FALSE(row.label.empty()) << row.id;
    EXPECT_TRUE(row.params.starts_with("{")) << row.id << ": " << row.params;
  }
  EXPECT_EQ(ids.size(), 918u);
  EXPECT_EQ(menus, 488u);
  EXPECT_EQ(shortcuts, 104u);
  EXPECT_EQ(recordable, 786u);
  // 121 less the eleven filters that name the `layer` they work on.
  EXPECT_EQ(empty, 110u);
  EXPECT_EQ(results, 208u);
}

TEST(CommandTable, MenuPathsHaveOneToThreeTitlesUnderTheMenuBar) {
  const std::set<std::string_view> bar = {"File", "Edit",   "Image",  "Layer",
                                          "Type", "Select", "Filter", "View"};
  // Rows in the same submenu share a path, so the 488 rows with a menu come down to 55 distinct
  // paths.
  std::set<std::string> paths;
  for (const Row& row : command_table::rows()) {
    const auto titles = command_table::menu_titles(row);
    // A row without a menu path must give no titles at all, not a single empty one.
    if (row.menu.empty()) {
      EXPECT_TRUE(titles.empty());
      continue;
    }
    // This has to stop the test rather than merely record a failure, since front() on an empty
    // vector is undefined.
    ASSERT_FALSE(titles.empty()) << row.id;
    EXPECT_LE(titles.size(), 3u) << row.id;
    EXPECT_TRUE(bar.contains(titles.front())) << row.id << ": " << row.menu;
    paths.insert(std::string(row.menu));
  }
  EXPECT_EQ(paths.size(), 55u);
}

TEST(CommandTable, PlacesAndRowsThatClientsRelyOn) {
  const auto table = command_table::rows();
  EXPECT_EQ(table.front().id, "file.new");
  EXPECT_EQ(table.back().id, "actions.setColor");
  // A row inserted ahead of index 50 shifts this and the next two checks, so such an insertion has
  // to move these indexes with it.
  EXPECT_EQ(table[50].id, "document.pixel");
  EXPECT_EQ(table[51].id, "layer.newAdjustmentLayer.brightnessContrast");
  EXPECT_EQ(table[82].id, "image.adjustments.colorLookup");
  // Only presence is checked for these two ids: position_of returns table.size() for a missing
  // one, which fails the comparison.
  EXPECT_LT(position_of("layer.videoLayers.rasterize"), table.size());
  EXPECT_LT(position_of("layer.rasterize.video"), table.size());

  struct Case {
    std::string_view id, label, menu, shortcut;
    bool recordable;
  };
  // The case for channel.target.layerMask takes its label and menu from the row itself, so it pins
  // only the shortcut and the recordable flag.
  const Case cases[] = {
      {"file.new", "New\u2026", "File", "Cmd+N", true},
      {"select.rect", "Rectangular Selection", "", "", true},
      {"edit.clear", "Clear", "Edit", "Delete", true},
      {"tools.swapColors", "Switch Foreground and Background Colors", "", "X", true},
      {"image.adjustments.levels", "Levels\u2026", "Image > Adjustments", "Cmd+L", true},
      {"layer.newAdjustmentLayer.levels", "Levels\u2026", "Layer > New Adjustment Layer", "", true},
      {"channel.target.layerMask", row_of("channel.target.layerMask").label,
       row_of("channel.target.layerMask").menu, "Cmd+\\", true},
      {"command.list", "List Commands", "", "", false},
      {"jobs.cancel", "Cancel Background Job", "", "", false},
  };
  for (const Case& c : cases) {
    const Row& row = row_of(c.id);
    EXPECT_EQ(row.label, c.label) << c.id;
    EXPECT_EQ(row.menu, c.menu) << c.id;
    EXPECT_EQ(row.shortcut, c.shortcut) << c.id;
    EXPECT_EQ(row.recordable, c.recordable) << c.id;
  }
  EXPECT_EQ(row_of("image.adjustments.invert").params, "{}");
  EXPECT_TRUE(row_of("layer.newAdjustmentLayer.invert")
                  .params.starts_with("{} + {\"path\":\"work\"|saved path name"));
  EXPECT_TRUE(row_of("layer.newAdjustmentLayer.levels").params.ends_with("or white with no selection)}"));
}

// Notations listings show word for word, quotes as they are written.
TEST(CommandTable, NotationsAsListed) {
  // Adjacent raw literals join into one string with nothing between them, so a space at a break
  // has to be written inside one of the pieces.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"edit.fillHistory",
       R"({"state":n? (default: the History Brush's source, the oldest state still held),"layer":id?,)"
       R"("target":"pixels"|"mask"|"quickMask"|{"channel":i}?,"preserveTransparency":bool?,)"
       R"("mode":"normal|multiply|…"="normal","opacity":0..100=100})"},
      {"actions.photoshopStep",
       R"({"event":id,"name":str,"descriptor":base64?} (a step from a .atn file Zelvora Ostrel has no command )"
       R"(for: fails at playback, written back by actions.save))"},
  };
  for (const auto& [id, notation] : cases) EXPECT_EQ(row_of(id).params, notation);
  EXPECT_TRUE(
      row_of("actions.conditional")
          .params.starts_with(R"({"if":condition, "then":action name|null, "else":action name|null} → )"
                              R"({if, holds, played, ran?, failed?}. Photoshop's Insert Conditional: )"
                              R"(conditions always|never|isOpen|)"));
  EXPECT_TRUE(row_of("actions.load").params.starts_with(R"({"path":".atn file"?,"data":base64 bytes?,)"));
  EXPECT_NE(row_of("actions.save").params.find(R"(as the set "Zelvora Ostrel Actions"),)"),
            std::string_view::npos);
  // Searches for a backslash followed by a quote. Inside a raw literal an escaped quote keeps its
  // backslash, which would then show up in the listings.
  for (const Row& row : command_table::rows())
    EXPECT_EQ(row.params.find("\\\""), std::string_view::npos) << row.id;
}

// Texts of the record a family built must agree with its row, or listings would depend on which
// families a build has.
TEST(CommandTable, RegistryFollowsTheTable) {
  const auto table = command_table::rows();
  const auto& specs = commands::registry().specs;
  // The registry may hold further records after those of the table, but fewer would make specs[k]
  // below read past the end.
  ASSERT_GE(specs.size(), table.size());
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Row& row = table[k];
    const CommandSpec& spec = specs[k];
    // Stops at the first id out of place, because one extra or lost record shifts all that follow
    // and would bury the cause under hundreds of failures.
    ASSERT_EQ(spec.id, row.id) << "position " << k;
    EXPECT_EQ(spec.label, row.label) << row.id;
    EXPECT_EQ(spec.menu, command_table::menu_titles(row)) << row.id;
    EXPECT_EQ(spec.params, row.params) << row.id;
    // The record holds an optional shortcut and the row a plain text, so a missing shortcut and an
    // empty one compare as equal.
    EXPECT_EQ(spec.shortcut.value_or(""), row.shortcut) << row.id;
    EXPECT_EQ(spec.recordable, row.recordable) << row.id;
    // Compares addresses, not contents: find must lead to this very record, so a copy, or another
    // record with the same id, fails.
    EXPECT_EQ(commands::find(row.id), &spec) << row.id;
  }
}

// Every row of the table is bound by its family: each has its predicate and handler, and none is
// listed as missing from the build.
TEST(CommandTable, EveryCommandIsBuilt) {
  Session session;
  std::vector<std::string> unbuilt;
  // Walks the whole registry rather than the table, so records beyond the table's rows are checked
  // too.
  for (const CommandSpec& spec : commands::registry().specs) {
    // A record without a predicate gets a successful result here, so that nothing empty is called;
    // the condition below still reports it as unbuilt.
    const auto enabled = spec.enabled ? spec.enabled(session) : std::expected<void, std::string>();
    // A command may well be disabled in this fresh session. Only the exact text "not available in
    // this build" marks it as missing, so rewording that message elsewhere would make this part of
    // the check pass unnoticed.
    if (!spec.enabled || !spec.handler || (!enabled && enabled.error() == "not available in this build"))
      unbuilt.push_back(spec.id);
  }
  // Comparing with an empty list, not testing for emptiness, makes a failure print the ids
  // concerned.
  EXPECT_EQ(unbuilt, std::vector<std::string>{});
}

TEST(CommandTable, RecordsCarryTheirRowsTexts) {
  const CommandSpec file_new = command_table::spec_of(row_of("file.new"));
  EXPECT_EQ(file_new.menu, std::vector<std::string>{"File"});
  EXPECT_EQ(file_new.shortcut, std::optional<std::string>("Cmd+N"));
  // The row keeps its menu as one text and the record as separate titles, here three levels deep.
  const CommandSpec stack_mode = command_table::spec_of(row_of("layer.smartObjects.stackMode.entropy"));
  EXPECT_EQ(stack_mode.menu, (std::vector<std::string>{"Layer", "Smart Objects", "Stack Mode"}));
  // Keywords are compared for this one row only; the loop in RegistryFollowsTheTable leaves them
  // out.
  EXPECT_EQ(commands::find("select.rect")->keywords, row_of("select.rect").keywords);
}

TEST(CommandListFilter, MatchesIdLabelKeywordsAndMenuInAnyCase) {
  Value rect = {{"id", "select.rect"},
                {"label", "Rectangular Selection"},
                {"keywords", "Rectangular Marquee, Elliptical Marquee"},
                {"shortcut", nullptr},
                {"menu", Value::array()},
                {"params", "{\"x\":i32}"}};
  Value levels = {{"id", "image.adjustments.levels"},
                  {"label", "Levels\u2026"},
                  {"shortcut", "Cmd+L"},
                  {"menu", {"Image", "Adjustments"}},
                  {"params", "{\"inBlack\":0..253=0}"}};
  struct Case {
    const Value* entry;
    std::string_view filter;
    bool matches;
  };
  // Has no keywords, shortcut or params, so the cases using it also show that an entry may lack
  // those fields.
  const Value fill = {{"id", "layer.newFillLayer.solidColor"},
                      {"label", "Solid Color\u2026"},
                      {"menu", {"Layer", "New Fill Layer"}}};
  // With 7 and null skipped, the titles left over join as "Deep > Down", which is what the filter
  // "deep > down" has to find.
  const Value odd_menu = {{"id", "x.y"}, {"label", "Z"}, {"menu", {7, "Deep", nullptr, "Down"}}};
  // An entry that is no object, or that has no id, matches nothing, not even the empty filter that
  // accepts every proper entry.
  const Value not_object = Value::array({"select.rect"});
  const Value no_id = {{"label", 7}};
  // A filter may match as one piece, as "ADJUSTMENTS.LEV" does across the dot of an id, or word by
  // word. In "solid layer new" the first word comes from the label and the others from the id or
  // the menu.
  const Case cases[] = {
      {&rect, "", true},
      {&rect, "SELECT.", true},
      {&rect, "marquee", true},
      {&rect, "MARQUEE", true},
      {&rect, "selection", true},
      {&rect, "i32", false},      // notations are not searched
      {&levels, "cmd+l", false},  // nor shortcuts
      {&levels, "adjustments", true},
      {&levels, "ADJUSTMENTS.LEV", true},
      {&levels, "image > adjustments", true},  // the menu path as listings show it
      {&levels, "IMAGE > ADJ", true},
      {&levels, "image, adjustments", false},
      {&levels, "LEVELS\u2026", true},
      {&fill, "new fill layer", true},  // only the menu says so
      {&fill, "layer > new", true},
      // Several words, each beginning a word of the id, label or menu, in any order.
      {&fill, "solid layer new", true},
      {&fill, "  Fill   solid ", true},
      {&fill, "color newfill", true},  // "newFillLayer" begins a word at each capital
      {&fill, "olid fill", false},     // not from the middle of a word
      {&fill, "solid mask", false},    // and every word
      {&levels, "levels image", true},
      {&odd_menu, "deep > down", true},  // titles that are not text are skipped
      {&odd_menu, "7", false},
      {&not_object, "", false},
      {&no_id, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands::list_entry_matches(*c.entry, c.filter), c.matches)
        << c.entry->dump() << " / " << c.filter;
  }
}

// The listing rows of the whole table, as every listing builds them.
std::vector<Value> listing() {
  // The records come from the rows through spec_of and not from the registry, so the searches
  // below test the texts of the table itself.
  const Session session;
  std::vector<Value> rows;
  for (const Row& row : command_table::rows())
    rows.push_back(commands::list_entry(session, command_table::spec_of(row), std::nullopt));
  return rows;
}

// Returns ids in table order, so a comparison with a whole list checks the order as well. The id
// is read only from entries that matched, which the filter grants to none without an id.
std::vector<std::string> matching(const std::vector<Value>& rows, std::string_view filter) {
  std::vector<std::string> ids;
  for (const Value& row : rows)
    if (commands::list_entry_matches(row, filter)) ids.push_back(row["id"].get<std::string>());
  return ids;
}

// What a user searches for, and a command each search must find: commands whose invented or
// Photoshop names do not say what they do are found by their keywords.
TEST(CommandSearch, FindsCommandsByWhatTheyDo) {
  const std::vector<Value> rows = listing();
  struct Case {
    std::string_view filter;
    std::vector<std::string_view> finds;
  };
  const Case cases[] = {
      {"panorama", {"file.automate.ruvedozavi"}},
      {"Stitch", {"file.automate.ruvedozavi"}},
      {"HDR", {"file.automate.mergeToHdrPro", "image.adjustments.hdrToning"}},
      {"exposures", {"file.automate.mergeToHdrPro"}},
      {"bracketed", {"file.automate.mergeToHdrPro"}},
      {"text",
       {"type.edit", "type.create", "type.setStyle", "type.antiAlias.sharp", "layer.rasterize.type",
        "edit.findAndReplaceText"}},
      {"font", {"type.fonts", "type.setStyle", "type.replaceAllMissingFonts"}},
      {"resize", {"image.imageSize", "file.automate.fitImage"}},
      {"rotate", {"image.imageRotation.90cw", "image.rotation.arbitrary", "edit.transform.rotate180"}},
      {"mirror", {"image.imageRotation.flipCanvasHorizontal", "edit.transform.flipVertical"}},
      {"black and white",
       {"image.adjustments.blackWhite", "layer.newAdjustmentLayer.blackWhite", "image.adjustments.desaturate",
        "image.mode.grayscale"}},
      {"LUT", {"image.adjustments.colorLookup", "file.export.colorLookupTables"}},
      {"remove object", {"edit.contentAwareFill", "paint.remove"}},
      {"metadata", {"file.fileInfo"}},
      {"denoise", {"filter.noise.reduceNoise"}},
      {"artistic", {"filter.gallery.watercolor", "filter.filterGallery"}},
      {"sketch", {"filter.gallery.charcoal"}},
      {"opacity", {"layer.setProps"}},
      {"focus stacking", {"edit.autoBlendLayers"}},
      {"fisheye", {"filter.adaptiveWideAngle"}},
      {"vignette", {"filter.lensCorrection", "file.automate.lensCorrection"}},
      {"macro", {"actions.record", "actions.play"}},
      {"WebAssembly", {"plugin.install", "plugin.run"}},
      {"new fill layer", {"layer.newFillLayer.solidColor", "layer.newFillLayer.pattern"}},  // by its menu
      {"marquee", {"select.rect"}},
      {"add text", {"type.create"}},
      {"text add", {"type.create"}},
      {"layer fill pattern", {"layer.newFillLayer.pattern"}},
      {"noise add", {"filter.noise.addNoise"}},
  };
  // The expected ids need only be among those found, and others may appear. The upper bound is an
  // integer division: 918 rows give 229, so a filter may find 228 at most.
  for (const Case& c : cases) {
    const std::vector<std::string> found = matching(rows, c.filter);
    for (std::string_view id : c.finds)
      EXPECT_NE(std::ranges::find(found, id), found.end()) << c.filter << " does not find " << id;
    // A search word that matched much of the table would find nothing in particular.
    EXPECT_LT(found.size(), rows.size() / 4) << c.filter;
  }
  // Keywords stay specific: these find only what they name.
  EXPECT_EQ(matching(rows, "panorama"), std::vector<std::string>{"file.automate.ruvedozavi"});
  EXPECT_EQ(matching(rows, "exposures"), std::vector<std::string>{"file.automate.mergeToHdrPro"});
  EXPECT_EQ(matching(rows, "photomerge"), std::vector<std::string>{"file.automate.ruvedozavi"});
  // Words are not alternatives: "command" alone would find command.list, but the other words have
  // to match as well.
  EXPECT_EQ(matching(rows, "no command has this"), std::vector<std::string>{});
  // "add" begins no word of "loadDefaultTypeStyles".
  const std::vector<std::string> add_text = matching(rows, "add text");
  // In lower case "loaddefault" does contain "add", across the end of "load" and the start of
  // "Default", so a plain substring search would list this command.
  EXPECT_EQ(std::ranges::find(add_text, "type.loadDefaultTypeStyles"), add_text.end());
  EXPECT_EQ(matching(rows, "").size(), rows.size());
}

// A keyword earns its place only by finding what the row's id, label and menu do not: one that they
// already hold (a label repeated) is dead weight in every listing. Keywords are a comma-separated list.
TEST(CommandSearch, KeywordsAddWhatIdLabelAndMenuLack) {
  for (const Row& row : command_table::rows()) {
    if (row.keywords.empty()) continue;
    // The line breaks keep the three texts apart, so a keyword cannot seem present by spanning the
    // end of one and the start of the next.
    const std::string shown = commands::lower_case(std::string(row.id) + "\n" + std::string(row.label) +
                                                   "\n" + std::string(row.menu));
    std::string_view rest = row.keywords;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a further comma the position is npos, and substr then takes everything that is
      // left as the last keyword.
      std::string_view word = rest.substr(0, comma);
      while (word.starts_with(' ')) word.remove_prefix(1);
      while (word.ends_with(' ')) word.remove_suffix(1);
      // Catches doubled and trailing commas: after the comma of "a," the rest is empty, and the
      // loop runs once more with an empty word.
      EXPECT_FALSE(word.empty()) << row.id << ": an empty keyword in \"" << row.keywords << "\"";
      // A plain substring test, stricter than the word search: the keyword "level" would be
      // refused beside the label "Levels…", although it is not a whole word there.
      EXPECT_EQ(shown.find(commands::lower_case(word)), std::string::npos)
          << row.id << ": the keyword \"" << word << "\" is already in its id, label or menu";
      // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut off
      // and the loop would never end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// The ids a slip most likely meant: a whole id misspelt, its last segment alone, another letter case.
TEST(CommandNames, NearestIdsToAMisspeltOne) {
  struct Case {
    std::string_view word;
    std::vector<std::string> nearest;
  };
  // The lists are compared in order, so ranking counts too: "undo" has to give edit.undo first and
  // edit.purge.undo last. An id without a near neighbour gives an empty list, not the least bad
  // guess.
  const Case cases[] = {
      {"autoContrast", {"image.autoContrast"}},
      {"image.autoContrst", {"image.autoContrast"}},
      {"IMAGE.AUTOCONTRAST", {"image.autoContrast"}},
      {"Image.AutoContrast", {"image.autoContrast"}},
      {"gaussianBlur", {"filter.blur.gaussianBlur"}},
      {"filter.gaussianBlur", {"filter.blur.gaussianBlur"}},
      {"levels", {"image.adjustments.levels", "layer.newAdjustmentLayer.levels"}},
      {"image.levels", {"image.adjustments.levels", "layer.newAdjustmentLayer.levels"}},
      {"hueSat", {"image.adjustments.hueSaturation", "layer.newAdjustmentLayer.hueSaturation"}},
      {"unsharp", {"filter.sharpen.unsharpMask"}},
      {"undo", {"edit.undo", "history.undo", "edit.purge.undo"}},
      {"edit.undp", {"edit.undo"}},
      {"image.invert", {"image.adjustments.invert", "layer.newAdjustmentLayer.invert"}},
      {"layer.new", {"layer.new.layer", "layer.new.group", "layer.new.frame"}},  // begun, not misspelt
      {"layer.new.layr", {"layer.new.layer"}},
      {"no.such.command", {}},
      {"x.y", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::nearest_ids(c.word), c.nearest) << c.word;
  // The hint begins with a semicolon so that it can be appended to a message, and it is empty when
  // there is nothing to suggest.
  EXPECT_EQ(commands::nearest_ids_hint("autoContrast"), "; did you mean `image.autoContrast`?");
  EXPECT_EQ(commands::nearest_ids_hint("no.such.command"), "");
}

TEST(CommandListFilter, LowerCasingCoversUnicode) {
  struct Case {
    std::string_view in, out;
  };
  // Lower-casing cannot work byte by byte or in place: a capital sigma depends on its neighbours,
  // and U+0130 grows from two bytes to three. The literal with the stray byte is split because a
  // hex escape takes in all hex digits after it, so "\xFFB" would be read as one number.
  const Case cases[] = {
      {"Layer.NEW", "layer.new"},
      {"\u00C4RGER \u00D6L", "\u00E4rger \u00F6l"},
      {"\u0416\u0418\u0412", "\u0436\u0438\u0432"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},    // a final capital sigma
      {"\u03A3\u039F\u03A3 \u03A3", "\u03C3\u03BF\u03C2 \u03C3"},  // initial, final, alone
      {"\u0130", "i\u0307"},
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // bytes that are not UTF-8 stay
  };
  for (const Case& c : cases) EXPECT_EQ(commands::lower_case(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::engine
