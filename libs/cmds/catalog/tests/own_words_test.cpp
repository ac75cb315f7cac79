// Where a command refuses a value in words of its own, those words reach the caller: dispatch's
// generic type refusal ("`x` must be a number, not \"abc\"") steps aside only for the keys its
// family declared. Looking behind the type check, every command is run with a value of every JSON
// type its notation rules out, in a session where it can run, and its handler's answer is read:
// words of its own for an undeclared key, a declared key whose handler lets a wrong value through or
// changes anything before refusing it, and a declaration the handler never bears out all fail here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/pattern.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/session.hpp"
#include "own_words_scenes.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test_support::Pattern;
namespace nt = notation;

// Every JSON type outside the key's.
std::vector<Value> wrong_values(std::uint8_t types) {
  std::vector<Value> out;
  if (!(types & nt::Boolean)) out.emplace_back(true);
  if (!(types & nt::Number)) out.emplace_back(7);
  if (!(types & nt::String)) out.emplace_back("seven");
  if (!(types & nt::Array)) out.push_back(Value::array({1}));
  if (!(types & nt::Object)) out.push_back(Value::object({{"q", 1}}));
  return out;
}

// The text of a refusal, without the "invalid parameters for `id`: " its kind adds.
std::string words_of(const EngineError& error) {
  if (const auto* invalid = error.get_if<EngineError::InvalidParams>()) return invalid->message;
  return error.message();
}

// The words with every run of digits as one mark: layer ids differ from session to session.
std::string without_numbers(const std::string& text) {
  static const Pattern digits("[0-9]+");
  return digits.replaced(text, "#");
}

bool quotes(const std::string& words, const std::string& key) {
  return Pattern("[`\"]([A-Za-z0-9_]+\\.)?" + key + "[`\":]").search(words).has_value();
}

// Whether the refusal speaks of the key's value: quoting the key ("`angle`", "\"flip\"",
// "`export.jpegQuality`"), or naming it bare ("opacity must be …") in words that differ from those
// the command gives without the key (a bare "layer" in "layer has no vector mask" only says the
// command fell back to the active layer). Words that offer another of its keys instead ("give
// `swatch` (a name) or `index`") refuse having neither: the value they skipped is no more refused
// than the other key would be.
bool speaks_of(const std::string& key, const std::string& words, const std::string& absent,
               const nt::Signature& signature) {
  const bool same = without_numbers(words) == without_numbers(absent);
  if (quotes(words, key)) {
    if (!Pattern("(^|[^A-Za-z0-9_])or($|[^A-Za-z0-9_])").search(words)) return true;
    return std::ranges::none_of(signature.keys,
                                [&](const nt::Key& k) { return k.name != key && quotes(words, k.name); });
  }
  // "layer 12 is not a shape layer" speaks of a layer, not of the key.
  if (key.size() <= 2 || Pattern("(^|[^A-Za-z0-9_])" + key + " [0-9]").search(words))
    return false;
  return Pattern("(^|[^A-Za-z0-9_`\"])" + key + "($|[^A-Za-z0-9_`\"])").search(words) && !same;
}

// Keys a command names in a refusal that is not of their value: it skips a wrong value of theirs,
// and the refusal that follows only mentions them.
struct Mention {
  std::string_view id;
  std::string_view key;
};
constexpr Mention MENTIONS[] = {
    // Only true asks for the catalogue; the refusal is of the empty stack.
    {"filter.filterGallery", "list"},
    // A path that is no text counts as absent, and the derived target serves where there is one.
    {"file.export.quickExport", "path"},
    // Another key stands in for these ("dir" for "output", "point" for "x" and "y", "all" for
    // "index", "input" for "paths"): the refusal is of having neither, and a wrong value beside the
    // other key would be passed over.
    {"file.export.layersToFiles", "output"},
    {"file.export.layerCompsToFiles", "output"},
    {"count.add", "x"},
    {"count.add", "y"},
    {"notes.delete", "index"},
    {"file.scripts.statistics", "paths"},
    // The notation writes the key of the path record after the braces; the refusal is of `path`, or
    // of the key, which is none of the command's.
    {"path.set", "subpaths"},
    {"layer.vectorMask.edit", "subpaths"},
    // A dry run that is no switch is a print, which the tests' process refuses by its own words.
    {"file.print", "dryRun"},
    {"file.printOneCopy", "dryRun"},
};

bool mentioned(std::string_view id, std::string_view key) {
  return std::ranges::any_of(MENTIONS, [&](const Mention& m) { return m.id == id && m.key == key; });
}

// Keys whose wrong value the command passes over as it would their absence, where having none is
// refused in the command's own words: those words are its refusal of the wrong value too. A droplet
// run reads "files" in place of a missing "input", and a value that is neither a path nor a list
// is no input.
constexpr Mention AS_ABSENT[] = {
    {"file.automate.runDroplet", "files"},
};

bool refused_as_absent(std::string_view id, std::string_view key, const std::string& words, const std::string& absent) {
  return !absent.empty() && without_numbers(words) == without_numbers(absent) &&
         std::ranges::any_of(AS_ABSENT, [&](const Mention& m) { return m.id == id && m.key == key; });
}

// Values of a type the notation does not name yet that a command reads, so that a declared key
// lets them through to it: a choice by its number.
struct ReadAnyway {
  std::string_view id;  // a whole id, or a prefix ending in "."
  std::string_view key;  // empty: every key
  nt::Type type;
};
constexpr ReadAnyway READ_ANYWAY[] = {
    {"filter.gallery.", "", nt::Number},
    {"filter.render.pictureFrame", "frame", nt::Number},
    // A grading wheel as the list of its numbers.
    {"filter.cameraRaw", "gradeShadows", nt::Array},
    {"filter.cameraRaw", "gradeMidtones", nt::Array},
    {"filter.cameraRaw", "gradeHighlights", nt::Array},
    {"filter.cameraRaw", "gradeGlobal", nt::Array},
};

bool read_anyway(std::string_view id, std::string_view key, const Value& value) {
  return std::ranges::any_of(READ_ANYWAY, [&](const ReadAnyway& r) {
    const bool command = r.id.ends_with('.') ? id.starts_with(r.id) : id == r.id;
    return command && (r.key.empty() || r.key == key) && nt::type_of(value) == r.type;
  });
}

// Keys that the base's other keys leave unread, whatever they hold: a mesh beside a warp style other
// than custom.
constexpr Mention UNREAD_BESIDE_BASE[] = {
    {"edit.transform.warp", "mesh"},
    {"layer.smartObjects.warp", "mesh"},
};

bool unread_beside_base(std::string_view id, std::string_view key) {
  return std::ranges::any_of(UNREAD_BESIDE_BASE, [&](const Mention& m) { return m.id == id && m.key == key; });
}

// Commands that read their values as one record, whose reader words a wrong value by what the
// record expects there ("invalid type: string \"x\", expected f32"), not by the key.
struct RecordWords {
  std::string_view id;
  std::string_view start;
};
constexpr RecordWords RECORD_WORDS[] = {
    {"filter.cameraRaw", "bad params: invalid "},
};

bool record_words(std::string_view id, const std::string& words) {
  return std::ranges::any_of(RECORD_WORDS, [&](const RecordWords& r) { return r.id == id && words.starts_with(r.start); });
}

bool declared(const CommandSpec& spec, std::string_view key) {
  return std::ranges::find(spec.worded_keys, key) != spec.worded_keys.end();
}

// A key whose value a reader judges before the check (the command's own, or the reader of a record's
// family): the reader's words are the ones a caller reads, whether the check or the handler gives them.
bool read_first(const CommandSpec& spec, const nt::Key& key) {
  const nt::Signature signature = commands::parameter_signature(spec);
  const nt::Key* k = signature.find(key.name);
  if (k && k->bounds.reader) return true;
  if (!spec.own_reader) return false;
  return std::ranges::any_of(wrong_values(key.types), [&](const Value& v) {
    return spec.own_reader(Value{{key.name, v}}).has_value();
  });
}

// The keys the generic check types: the notation's, the keys table's that the notation does not
// name (a family's, a switch the prose names), and the session's own where neither names them.
std::vector<nt::Key> typed_keys(const CommandSpec& spec) {
  nt::Signature signature = nt::signature(spec.params);
  std::vector<nt::Key> keys;
  for (const nt::Key& k : signature.keys) {
    if (k.types != 0) keys.push_back(k);
  }
  for (const nt::Key& k : commands::parameter_signature(spec).keys) {
    if (k.types != 0 && !signature.find(k.name)) keys.push_back(k);
  }
  if (!signature.find("target")) keys.push_back(nt::Key{"target", nt::String | nt::Object});
  if (!signature.find("coalesce")) keys.push_back(nt::Key{"coalesce", nt::String});
  return keys;
}

class OwnWords : public test::SceneTest {};

TEST_F(OwnWords, EveryCommandsOwnRefusalsAreDeclaredAndHold) {
  std::size_t commands_worded = 0;
  for (const CommandSpec& spec : commands::registry().specs) {
    const nt::Signature signature = nt::signature(spec.params);
    const std::vector<nt::Key> keys = typed_keys(spec);
    const test::Scene* scene = scene_for(spec);
    if (!scene) {
      // A command of no keys that no scene lets run (one that needs a saved file, say) has only the
      // session's keys, which it does not read.
      if (!nt::signature(spec.params).keys.empty()) ADD_FAILURE() << spec.id << " can run in none of the scenes";
      continue;
    }
    // The wrong value alone, and beside what gets the command past the keys it needs.
    std::vector<Value> contexts{Value::object()};
    std::vector<const test::Scene*> where{scene};
    if (const auto base = std::ranges::find(test::bases(), spec.id, &test::Base::id);
        base != test::bases().end()) {
      contexts.push_back(Value::parse(in_scratch(std::string(base->params))));
      where.push_back(base->scene ? scene_named(base->scene) : scene);
    }
    std::vector<std::string> absent;
    for (std::size_t c = 0; c < contexts.size(); ++c) {
      auto session = make(*where[c]);
      commands::testing::TypeCheckOff off;
      const auto result = session->execute(spec.id, contexts[c]);
      absent.push_back(result ? std::string() : words_of(result.error()));
    }
    bool worded = false;
    for (const nt::Key& key : keys) {
      bool own = false;
      std::string first_words;
      for (std::size_t c = 0; c < contexts.size(); ++c) {
        for (const Value& wrong : wrong_values(key.types)) {
          Value params = contexts[c];
          params[key.name] = wrong;
          auto session = make(*where[c]);
          const test::SessionState before(*session);
          EngineResult<Value> result = fail(EngineError::failed(""));
          {
            commands::testing::TypeCheckOff off;
            result = session->execute(spec.id, params);
          }
          const std::string call = spec.id + " " + params.dump();
          if (!result) {
            const std::string words = words_of(result.error());
            const std::string generic =
                fmt::format("`{}` must be {}, not ", key.name, nt::types_text(key.types));
            if (!words.starts_with(generic) &&
                (((speaks_of(key.name, words, absent[c], signature) || record_words(spec.id, words)) &&
                  !mentioned(spec.id, key.name)) ||
                 refused_as_absent(spec.id, key.name, words, absent[c]))) {
              own = true;
              if (first_words.empty()) first_words = words;
            }
            EXPECT_TRUE(test::SessionState(*session) == before)
                << call << " was refused (" << words << ") after a change";
          } else if (declared(spec, key.name) && !read_anyway(spec.id, key.name, wrong) &&
                     !(c > 0 && unread_beside_base(spec.id, key.name))) {
            ADD_FAILURE() << call << " runs, though `" << key.name
                          << "` is declared as refused in the command's own words";
          }
        }
      }
      if (own && !declared(spec, key.name) && !read_first(spec, key)) {
        ADD_FAILURE() << spec.id << ": `" << key.name << "` is refused in the handler's own words but not declared ("
                      << first_words << ")";
      }
      if (!own && declared(spec, key.name)) {
        ADD_FAILURE() << spec.id << ": `" << key.name << "` is declared, but no wrong value of it brings the "
                      << "handler's own words back";
      }
      worded |= own;
    }
    // A declaration changes what the check does only for a key it types (here, or through the keys
    // table alone: a key of a run of names).
    const nt::Signature checked = commands::parameter_signature(spec);
    for (const std::string& key : spec.worded_keys) {
      const nt::Key* typed = checked.find(key);
      if (std::ranges::find(keys, key, &nt::Key::name) == keys.end() && !(typed && typed->types != 0))
        ADD_FAILURE() << spec.id << ": `" << key << "` is declared but is no typed key of the command";
    }
    if (worded) ++commands_worded;
  }
  RecordProperty("commands_worded", std::to_string(commands_worded));
}

// Where a command words the refusal of a key it does not take, its words stand, with the nearest
// name after them when one is near; the keys every command takes still pass, and the first bad
// key in key order is the one named.
TEST_F(OwnWords, UnknownKeysAreRefusedInTheCommandsOwnWords) {
  struct Case {
    const char* id;
    const char* params;
    const char* words;  // empty: it runs
  };
  const Case cases[] = {
      {"layer.hideLayers", R"({"layer":"Layer 1","foo":1})",
       "invalid parameters for `layer.hideLayers`: unknown parameter `foo` (expected: layer)"},
      {"layer.showLayers", R"({"lyer":"Layer 1"})",
       "invalid parameters for `layer.showLayers`: unknown parameter `lyer` (expected: layer); did you mean `layer`?"},
      {"layer.hideLayers", R"({"layer":"Layer 1","coalesce":"k","target":"pixels"})", ""},
      {"file.new", R"({"size":5})", "invalid parameters for `file.new`: unknown parameter `size`"},
      {"file.new", R"({"unit":"px"})", "invalid parameters for `file.new`: unknown parameter `unit`"},
      {"file.new", R"({"widht":800})", "invalid parameters for `file.new`: unknown parameter `widht`; did you mean `width`?"},
      {"file.new", R"({"width":0,"depth":7})", "invalid parameters for `file.new`: `depth` must be 8, 16 or 32"},
      {"file.new", R"({"width":"800"})", "invalid parameters for `file.new`: `width` must be a number within 1..=300000"},
      {"file.new", R"({"coalesce":"k"})", "invalid parameters for `file.new`: unknown parameter `coalesce`"},
      {"file.new", R"({"width":800,"height":600,"mode":"grayscale","depth":16,"background":"#00ff00"})", ""},
      {"filter.blur.gaussianBlur", R"({"amount":5,"radius":0})",
       "invalid parameters for `filter.blur.gaussianBlur`: unknown parameter `amount`"},
      {"filter.blur.gaussianBlur", R"({"radus":2})",
       "invalid parameters for `filter.blur.gaussianBlur`: unknown parameter `radus`; did you mean `radius`?"},
      {"filter.blur.gaussianBlur", R"({"radius":0.05})",
       "invalid parameters for `filter.blur.gaussianBlur`: `radius` must be a number in 0.1..1000"},
      {"filter.blur.blur", R"({"layer":"Layer 1"})",
       "invalid parameters for `filter.blur.blur`: `layer` must be an unsigned layer id"},
      {"filter.blur.blur", R"({"target":{"channel":0,"x":1}})",
       "invalid parameters for `filter.blur.blur`: `target` must be pixels, mask, quickMask or {\"channel\":index}"},
      {"filter.blur.blur", R"({"coalesce":3})", "invalid parameters for `filter.blur.blur`: `coalesce` must be a string"},
      {"filter.blur.blur", R"({"target":"pixels","coalesce":"k"})", ""},
      // A keyword list looks at its own keys only; the notation still refuses the others.
      {"filter.stylize.wind", R"({"method":"gale"})",
       "invalid parameters for `filter.stylize.wind`: `method` must be one of wind|blast|stagger"},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = commands::find(c.id);
    ASSERT_NE(spec, nullptr) << c.id;
    auto session = make(*scene_for(*spec));
    const test::SessionState before(*session);
    const auto result = session->execute(c.id, Value::parse(c.params));
    if (std::string_view(c.words).empty()) {
      EXPECT_TRUE(result) << c.id << " " << c.params << ": " << result.error().message();
      continue;
    }
    ASSERT_FALSE(result) << c.id << " " << c.params;
    EXPECT_EQ(result.error().message(), c.words) << c.params;
    EXPECT_TRUE(test::SessionState(*session) == before) << c.id << " " << c.params;
  }
  // Every command that words it says it its own way, never the generic "it takes …".
  std::size_t worded = 0;
  for (const CommandSpec& spec : commands::registry().specs) {
    if (!spec.worded_unknown) continue;
    ++worded;
    auto session = make(*scene_for(spec));
    const auto result = session->execute(spec.id, Value{{"bogusKey", 1}});
    ASSERT_FALSE(result) << spec.id;
    const std::string words = result.error().message();
    EXPECT_TRUE(words.find("unknown parameter `bogusKey`") != std::string::npos) << spec.id << ": " << words;
    EXPECT_EQ(words.find("it takes"), std::string::npos) << spec.id << ": " << words;
  }
  EXPECT_EQ(worded, 36u);  // the strict filter lists, New and Hide and Show Layers
}


// Every refusal repeats a value from outside by at most its first bytes, whichever key of whichever
// command it is given to: a long text and a long list on every key of every command, in a session
// where the command can run, give no refusal that holds the value whole.
TEST_F(OwnWords, NoRefusalRepeatsALongValueWhole) {
  const std::string text(1500, 'q');
  Value numbers = Value::array();
  for (int k = 0; k < 1000; ++k) numbers.push_back(k);
  // What a refusal could only hold by repeating more than the first 256 bytes of either value.
  const std::string text_run(300, 'q');
  std::string list_run;
  for (int k = 0; list_run.size() < 300; ++k) list_run += std::to_string(k) + ",";
  // File paths and a print server's name reach the operating system, whose refusal names them whole.
  constexpr std::string_view PATHS[] = {"path", "paths", "file", "files", "dir", "output",
                                        "input", "droplet", "mapPath", "printServer"};
  std::size_t refusals = 0;
  for (const CommandSpec& spec : commands::registry().specs) {
    const test::Scene* scene = scene_for(spec);
    if (!scene) continue;
    std::vector<std::string> keys{"target", "coalesce"};
    for (const nt::Key& k : commands::parameter_signature(spec).keys) {
      // A placeholder key stands for the names that begin as it does.
      const std::size_t open = k.name.find('<');
      keys.push_back(open == std::string::npos ? k.name : k.name.substr(0, open) + "x");
    }
    for (const std::string& key : keys) {
      if (std::ranges::find(PATHS, key) != std::end(PATHS)) continue;
      for (const Value& value : {Value(text), numbers}) {
        auto session = make(*scene);
        const auto result = session->execute(spec.id, Value{{key, value}});
        if (result) continue;
        ++refusals;
        const std::string words = result.error().message();
        const std::string compact = Pattern(" ").replaced(words, "");
        // The refusal as a reader would scan it: each long run of the value as its length.
        const std::string shown =
            Pattern("([0-9]+, ?){16,}").replaced(Pattern("q{16,}").replaced(words, "q…"), "0,1,…");
        EXPECT_EQ(words.find(text_run), std::string::npos)
            << spec.id << " `" << key << "` text (" << words.size() << " bytes): " << shown;
        EXPECT_EQ(compact.find(list_run), std::string::npos)
            << spec.id << " `" << key << "` list (" << words.size() << " bytes): " << shown;
      }
    }
  }
  EXPECT_GT(refusals, 3000u);
}

}  // namespace
}  // namespace ostrel::engine
