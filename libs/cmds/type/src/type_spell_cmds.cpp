/*
 * Checks and corrects the spelling of type layers, keeps the user's word list, and inserts text at
 * a position. check_spelling picks a handler by the "action" parameter, and spelling_refusal tests
 * the same parameters without needing a session. Positions in parameters and answers count
 * characters, while the text is cut by byte offsets, so handlers convert at both ends. A text
 * change follows one order: note whether the layer's name is automatic, replace the text, rename
 * if so, then redraw. The word list lives in the session's preferences and also feeds the checks.
 */
#include "type_spell_cmds.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/text/spell.hpp"
#include "type_text_kit.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

constexpr std::string_view SPELL = "edit.checkSpelling";
constexpr std::string_view INSERT = "type.insertText";

EngineError spell_bad(std::string_view message) { return bad(SPELL, message); }

// Unlocked type layers, top of the stack first.
std::vector<doc::LayerId> type_layers(const doc::Document& document) {
  std::vector<doc::LayerId> out;
  for (const doc::WalkEntry& e : document.walk()) {
    if (e.layer->content.text() && !document.locks_at(e.path).all) out.push_back(e.layer->id);
  }
  // The walk runs from the bottom of the stack, so the list is turned round.
  std::ranges::reverse(out);
  return out;
}

// Takes all unlocked type layers unless "allLayers" is false or "layer" is present; {"allLayers":
// true, "layer": 7} therefore means layer 7 alone. A failure gives an empty list, not an error,
// and so does a single layer that is locked or holds no text: listing then finds nothing and
// changeAll reports 0.
std::vector<doc::LayerId> layers_param(const engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return {};
  std::vector<doc::LayerId> all = type_layers(state->document());
  const Value* every = engine::params::member(params, "allLayers");
  const bool only_one = (every && every->is_boolean() && !every->get<bool>()) || engine::params::member(params, "layer");
  if (!only_one) return all;
  auto id = engine::params::layer_param(session, params);
  if (!id) return {};
  std::erase_if(all, [&](doc::LayerId l) { return l != *id; });
  return all;
}

// Changes A to Z only. The bytes of multi-byte UTF-8 characters lie outside that range and stay
// intact, so "É" and "é" remain different.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Joins the user's word list with the words in "ignore", in lower case. The ignored words serve
// this one call and are not stored; entries that are not strings are skipped.
text::spell::Accepted accepted(const std::vector<std::string>& dictionary, const Value& params) {
  text::spell::Accepted out;
  for (const std::string& w : dictionary) out.insert(engine::commands::lower_case(w));
  if (const Value* ignore = engine::params::member(params, "ignore"); ignore && ignore->is_array()) {
    for (const Value& w : *ignore)
      if (w.is_string()) out.insert(engine::commands::lower_case(w.get_ref<const std::string&>()));
  }
  return out;
}

const doc::TextLayer* text_of(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  return layer ? layer->content.text() : nullptr;
}

// Falls back to 5 when the value is missing or is not a non-negative number.
std::size_t limit_of(const Value& params) {
  const Value* v = engine::params::member(params, "suggestions");
  if (const auto n = v ? engine::params::non_negative(*v) : std::nullopt) return static_cast<std::size_t>(*n);
  return 5;
}

// A missing key and an unusable value look the same to the caller, so use this where both deserve
// the same answer.
std::optional<std::uint64_t> index_param(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v ? engine::params::non_negative(*v) : std::nullopt;
}

Value strings(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

EngineResult<Value> list(engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const text::spell::Dictionary& dictionary = text::spell::Dictionary::english();
  const text::spell::Accepted ok = accepted(session.prefs.prefs.user_dictionary, params);
  const std::size_t limit = limit_of(params);
  Value found = Value::array();
  for (doc::LayerId id : layers_param(session, params)) {
    const doc::TextLayer* text = text_of(state->document(), id);
    if (!text) continue;
    for (const text::spell::Misspelling& m : dictionary.misspellings(text->text, ok)) {
      // The checker reports byte offsets, which become character offsets here. In "né teh" the
      // word "teh" lies at bytes 4 to 7 because é takes two, and is reported as 3 to 6. `change`
      // expects positions of this kind.
      found.push_back(Value{{"layer", id.value},
                            {"start", chars_before(text->text, m.start)},
                            {"end", chars_before(text->text, m.end)},
                            {"word", m.word},
                            {"suggestions", strings(dictionary.suggest(m.word, limit))}});
    }
  }
  // Read before found is moved into the answer, which would leave nothing reliable to count.
  const std::size_t count = found.size();
  return Value{{"misspellings", std::move(found)}, {"count", count}};
}

// Needs no open document, only the dictionary and the preferences. A missing word is handled as an
// empty string.
EngineResult<Value> suggest(engine::Session& session, const Value& params) {
  const Value* w = engine::params::member(params, "word");
  const std::string word = w && w->is_string() ? w->get<std::string>() : std::string();
  const text::spell::Dictionary& dictionary = text::spell::Dictionary::english();
  const text::spell::Accepted ok = accepted(session.prefs.prefs.user_dictionary, params);
  return Value{{"word", word},
               {"correct", dictionary.check(word, ok)},
               {"suggestions", strings(dictionary.suggest(word, limit_of(params)))}};
}

EngineResult<Value> change(engine::Session& session, const Value& params) {
  const auto layer = index_param(params, "layer");
  if (!layer) return fail(spell_bad("`change` needs `layer`"));
  const auto start = index_param(params, "start");
  if (!start) return fail(spell_bad("`change` needs `start`"));
  const auto end = index_param(params, "end");
  if (!end) return fail(spell_bad("`change` needs `end`"));
  const Value* replace = engine::params::member(params, "replace");
  if (!replace || !replace->is_string()) return fail(spell_bad("`change` needs `replace`"));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::LayerId id{*layer};
  const doc::TextLayer* text = text_of(state->document(), id);
  if (!text) return fail(spell_bad(fmt::format("layer {} is not a type layer", id.value)));
  if (auto unlocked = check_text_unlocked(state->document(), id); !unlocked) return fail(unlocked.error());
  const std::size_t s = byte_of(text->text, *start);
  // An end before the start is raised to the start, so 5..3 becomes the empty range 5..5 and the
  // replacement is inserted there.
  const std::size_t e = byte_of(text->text, std::max(*start, *end));
  // With "word" the caller states what it expects to find. If the text was edited after the
  // positions were listed, the range holds something else and the change is refused; without
  // "word" the range is replaced unseen.
  if (const Value* word = engine::params::member(params, "word"); word && word->is_string()) {
    const std::string found = text->text.substr(s, e - s);
    if (found != word->get_ref<const std::string&>())
      return fail(spell_bad(fmt::format("the text at {}..{} is {}, not {}", *start, *end, kit::quoted(found),
                                  kit::quoted(word->get_ref<const std::string&>()))));
  }
  const std::string replacement = replace->get<std::string>();
  // A copy, because the answer needs the length the text had before the edit alters it.
  const std::string before = text->text;
  auto done = session.edit("Check Spelling", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* l = d.layer_mut(id);
    if (l && l->content.text()) {
      const bool auto_named = is_auto_named(*l);
      replace_text(*l->content.text(), s, e, replacement);
      if (auto_named) l->name = layer_name(l->content.text()->text);
      if (auto drawn = refresh_layer(d, *l); !drawn) return fail(drawn.error());
    }
    return {};
  });
  if (!done) return fail(done.error());
  // The range where the replacement now lies: a start past the end of the text put it at the end.
  const std::uint64_t placed = std::min<std::uint64_t>(*start, kit::char_count(before));
  // The end is counted on the normalised replacement. In a text of 10 characters, start 50 with
  // the replacement "the" is reported as 10 to 13.
  return Value{{"changed", 1}, {"layer", id.value}, {"start", placed}, {"end", placed + kit::char_count(norm_text(replacement))}};
}

EngineResult<Value> change_all(engine::Session& session, const Value& params) {
  const Value* word = engine::params::member(params, "word");
  if (!word || !word->is_string() || word->get_ref<const std::string&>().empty())
    return fail(spell_bad("`changeAll` needs `word`"));
  const Value* replace = engine::params::member(params, "replace");
  if (!replace || !replace->is_string()) return fail(spell_bad("`changeAll` needs `replace`"));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::string& target = word->get_ref<const std::string&>();
  // Byte ranges per layer, gathered before anything changes. If there are none, session.edit is
  // not called at all and the answer is 0.
  std::vector<std::pair<doc::LayerId, std::vector<std::pair<std::size_t, std::size_t>>>> hits;
  std::size_t changed = 0;
  for (doc::LayerId id : layers_param(session, params)) {
    const doc::TextLayer* text = text_of(state->document(), id);
    if (!text) continue;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // Whole words are compared, byte for byte, so changing "teh" leaves "Teh" alone.
    for (const auto& [s, e] : text::spell::words(text->text))
      if (std::string_view(text->text).substr(s, e - s) == target) ranges.emplace_back(s, e);
    if (ranges.empty()) continue;
    changed += ranges.size();
    hits.emplace_back(id, std::move(ranges));
  }
  if (changed > 0) {
    const std::string replacement = replace->get<std::string>();
    auto done = session.edit("Check Spelling", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
      for (const auto& [id, ranges] : hits) {
        doc::Layer* l = d.layer_mut(id);
        if (!l || !l->content.text()) continue;
        const bool auto_named = is_auto_named(*l);
        // Works from the last range to the first so that the earlier offsets stay valid. In "teh
        // teh" the ranges are 0..3 and 4..7; putting "the big" into the first one would move the
        // second to 8.
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
          replace_text(*l->content.text(), it->first, it->second, replacement);
        if (auto_named) l->name = layer_name(l->content.text()->text);
        if (auto drawn = refresh_layer(d, *l); !drawn) return fail(drawn.error());
      }
      return {};
    });
    if (!done) return fail(done.error());
  }
  return Value{{"changed", changed}, {"layers", hits.size()}};
}

// Whether white space is left inside a trimmed word: then it is more than one word.
bool has_space(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    const base::Utf8Char c = base::decode_utf8(word, at, base::Utf8Invalid::Replace);
    at += c.length;
    // Trimming a single character to nothing shows that it is white space, so this test agrees
    // with the trim applied to the word before. The offset already points past the character,
    // hence the step back by its length.
    if (engine::white_space::trim(word.substr(at - c.length, c.length)).empty()) return true;
  }
  return false;
}

EngineResult<Value> add_word(engine::Session& session, const Value& params) {
  const Value* w = engine::params::member(params, "word");
  const std::string word = w && w->is_string() ? std::string(engine::white_space::trim(w->get_ref<const std::string&>())) : std::string();
  if (word.empty() || has_space(word))
    return fail(spell_bad("`add` needs a single `word`"));
  ++session.prefs_revision;
  std::vector<std::string>& list = session.prefs.prefs.user_dictionary;
  const std::string key = ascii_lower(word);
  // Duplicates are found without regard to ASCII case: with "Paris" in the list, "paris" is not
  // added and the answer says so.
  const bool added = std::ranges::none_of(list, [&](const std::string& e) { return ascii_lower(e) == key; });
  if (added) {
    list.push_back(word);
    // Sorted by the lower-case form, since plain byte order would put every capital first,
    // "Banana" before "apple". The stored spelling keeps its case.
    std::ranges::stable_sort(list, {}, [](const std::string& e) { return engine::commands::lower_case(e); });
  }
  // Called once the list is final, so the preferences are applied with the new word already in
  // place.
  session.apply_prefs();
  return Value{{"added", added}, {"word", word}, {"userDictionary", strings(list)}};
}

EngineResult<Value> remove_word(engine::Session& session, const Value& params) {
  const Value* w = engine::params::member(params, "word");
  // A missing word gives an empty key, which matches nothing that add_word stored, because it
  // refuses empty words.
  const std::string key = ascii_lower(w && w->is_string() ? w->get_ref<const std::string&>() : std::string());
  ++session.prefs_revision;
  std::vector<std::string>& list = session.prefs.prefs.user_dictionary;
  const std::size_t before = list.size();
  // Removes every entry that differs only in ASCII case; the change in size then tells whether
  // there was one.
  std::erase_if(list, [&](const std::string& e) { return ascii_lower(e) == key; });
  const bool removed = list.size() < before;
  session.apply_prefs();
  return Value{{"removed", removed}, {"userDictionary", strings(list)}};
}

}  // namespace

std::expected<void, std::string> has_type(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  // Locked layers are left out by type_layers, so a document whose type layers are all locked gets
  // the same answer as one without any.
  if (type_layers(state->document()).empty()) return std::unexpected(std::string("the document has no type layers"));
  return {};
}

// Looks at the active layer only and pays no regard to locks, unlike has_type.
std::expected<void, std::string> has_text_layer(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer || !layer->content.text()) return std::unexpected(std::string("the active layer is not a type layer"));
  return {};
}

// Returns the error a call would meet on its parameters alone, or nothing if they will do. The
// conditions and messages repeat those of change, change_all and add_word and have to be kept in
// step with them. An unknown action passes here and is refused by check_spelling.
std::optional<EngineError> spelling_refusal(const Value& params) {
  std::string action = "list";
  if (const Value* a = engine::params::member(params, "action"); a && a->is_string())
    action = a->get<std::string>();
  // Inside this function the name hides the text_of above; this one returns a parameter only if it
  // is a string.
  const auto text_of = [&](std::string_view key) -> const Value* {
    const Value* v = engine::params::member(params, key);
    return v && v->is_string() ? v : nullptr;
  };
  if (action == "change") {
    for (const char* key : {"layer", "start", "end"})
      if (!index_param(params, key)) return spell_bad(fmt::format("`change` needs `{}`", key));
    if (!text_of("replace")) return spell_bad("`change` needs `replace`");
  } else if (action == "changeAll") {
    if (const Value* w = text_of("word"); !w || w->get_ref<const std::string&>().empty())
      return spell_bad("`changeAll` needs `word`");
    if (!text_of("replace")) return spell_bad("`changeAll` needs `replace`");
  } else if (action == "addToDictionary" || action == "add") {
    const Value* w = text_of("word");
    const std::string_view word =
        w ? engine::white_space::trim(w->get_ref<const std::string&>()) : std::string_view();
    if (word.empty() || has_space(word)) return spell_bad("`add` needs a single `word`");
  }
  return std::nullopt;
}

EngineResult<Value> check_spelling(engine::Session& session, const Value& params) {
  std::string action = "list";
  // An action that is missing or not a string lists the misspellings, which changes nothing.
  if (const Value* a = engine::params::member(params, "action"); a && a->is_string()) action = a->get<std::string>();
  if (action == "list" || action == "check") return list(session, params);
  if (action == "suggest") return suggest(session, params);
  if (action == "change") return change(session, params);
  if (action == "changeAll") return change_all(session, params);
  if (action == "addToDictionary" || action == "add") return add_word(session, params);
  if (action == "removeFromDictionary") return remove_word(session, params);
  return fail(spell_bad(fmt::format("unknown action {}", kit::quoted(action))));
}

EngineResult<Value> insert_text(engine::Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  const Value* t = engine::params::member(params, "text");
  if (!t || !t->is_string() || t->get_ref<const std::string&>().empty())
    return fail(engine::params::bad(INSERT, "missing `text`"));
  // Normalised up front, so that the text inserted and the characters counted for the caret are
  // the same.
  const std::string text = norm_text(t->get_ref<const std::string&>());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::TextLayer* layer = text_of(state->document(), *id);
  if (!layer) return fail(engine::params::bad(INSERT, fmt::format("layer {} is not a type layer", id->value)));
  if (auto unlocked = check_text_unlocked(state->document(), *id); !unlocked) return fail(unlocked.error());
  // Without a usable "range" or "at" the text goes to the end, which is position n.
  const std::size_t n = kit::char_count(layer->text);
  std::size_t start = n;
  std::size_t end = n;
  const Value* range = engine::params::member(params, "range");
  // A "range" wins over "at". Its ends may come in either order and are cut to the text: with 10
  // characters, [8, 3] gives 3..8 and [4, 50] gives 4..10. An unusable first entry counts as 0, an
  // unusable second one repeats the first and makes the range empty.
  if (range && range->is_array() && range->size() == 2) {
    const std::uint64_t r0 = engine::params::non_negative((*range)[0]).value_or(0);
    const std::uint64_t r1 = engine::params::non_negative((*range)[1]).value_or(r0);
    start = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::min(r0, r1)));
    end = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::max(r0, r1)));
  } else if (const auto at = index_param(params, "at")) {
    start = end = static_cast<std::size_t>(std::min<std::uint64_t>(n, *at));
  }
  const Value* l = engine::params::member(params, "label");
  const std::string label = l && l->is_string() ? l->get<std::string>() : std::string("Insert Glyph");
  // Offsets are taken from the text as it is before the edit, which is the text that replace_text
  // will cut.
  const std::size_t s = byte_of(layer->text, start);
  const std::size_t e = byte_of(layer->text, end);
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* target = d.layer_mut(*id);
    const bool auto_named = is_auto_named(*target);
    replace_text(*target->content.text(), s, e, text);
    if (auto_named) target->name = layer_name(target->content.text()->text);
    if (auto drawn = refresh_layer(d, *target); !drawn) return fail(drawn.error());
    return {};
  });
  if (!done) return fail(done.error());
  // The caret lands just behind the inserted text: starting at 3 with two characters inserted, it
  // is 5, however long the replaced range was.
  return Value{{"layer", id->value}, {"caret", start + kit::char_count(text)}};
}

}  // namespace ostrel::cmds::type
