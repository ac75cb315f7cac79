// Find and Replace Text over the document's type layers: all at once, or one step of the dialog's
// walk (find, change, change and find), the current match kept in the session between calls.
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view FIND = "edit.findAndReplaceText";

using Range = std::pair<std::uint64_t, std::uint64_t>;

// One decoded character with its half-open byte range in the original text. Matching runs on
// folded text, whose length can differ, and these offsets lead back to the bytes that are to be
// replaced.
struct Char {
  std::size_t begin = 0, end = 0;
  char32_t value = 0;
  bool valid = false;
};

// A byte that does not decode still becomes an entry, marked invalid, so the entries cover the
// whole text without gaps.
std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, at, base::Utf8Invalid::Byte);
    out.push_back({at, at + c.length, c.value, c.valid});
    at += c.length;
  }
  return out;
}

// The character's full lower-case mapping (which may be several characters), or the character.
std::string folded(std::string_view text, const Char& c, bool case_sensitive) {
  const std::string_view raw = text.substr(c.begin, c.end - c.begin);
  // Invalid bytes are compared as they are, since they have no character to map.
  if (case_sensitive || !c.valid) return std::string(raw);
  icu::UnicodeString s = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(&c.value), 1);
  // The root locale keeps the mapping the same whatever the user's language, for instance for the
  // Turkish dotted and dotless i.
  s.toLower(icu::Locale::getRoot());
  // ICU's C conversion: toUTF8String's sink derives from icu::ByteSink, whose type information is
  // data of the ICU library, which the program opens when it first calls it and can only call. One
  // character's mapping is at most three.
  char utf8[16];
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Three characters take at most 12 bytes in UTF-8, so the 16-byte buffer is large enough; should
  // the conversion fail all the same, the raw bytes are used.
  u_strToUTF8WithSub(utf8, sizeof utf8, &length, s.getBuffer(), s.length(), 0xFFFD, nullptr, &status);
  return U_SUCCESS(status) ? std::string(utf8, static_cast<std::size_t>(length)) : std::string(raw);
}

// Decides where a whole word ends. Punctuation, spaces and invalid bytes are not word characters,
// so a match may stand next to them.
bool word_char(const Char& c) {
  if (!c.valid) return false;
  const auto v = static_cast<UChar32>(c.value);
  return c.value == U'_' || u_isalpha(v) || u_isdigit(v);
}

// Turns "\r\n" and a lone "\r" into "\n". find_replace uses the result for its length alone, to
// work out where a replacement ends, so it has to agree with the line ends that replace_text
// stores.
std::string normalized(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct Options {
  std::string find;
  std::string replace;
  std::string action = "changeAll";
  bool case_sensitive = false;
  bool whole_word = false;
  bool forward = true;
  bool all_layers = true;
};

}  // namespace

std::vector<Range> find_matches(std::string_view text, std::string_view find, bool case_sensitive,
                                bool whole_word) {
  // Tries each character as a start and appends folded characters until the buffer is at least as
  // long as the key. A hit therefore ends on a character boundary: "İ" folds to "i" plus a
  // combining dot, three bytes, so a search for "i" does not match half of it.
  std::string key;
  for (const Char& c : chars_of(find)) key += folded(find, c, case_sensitive);
  std::vector<Range> out;
  // An empty key would equal the empty buffer with j still at i, and the loop would not advance.
  // With a key of at least one byte a hit takes in at least one character, which also makes
  // chars[j - 1] valid.
  if (key.empty()) return out;
  const std::vector<Char> chars = chars_of(text);
  // Folded once up front, because the inner loop goes over the same characters again from every
  // start.
  std::vector<std::string> fold(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) fold[i] = folded(text, chars[i], case_sensitive);
  std::size_t i = 0;
  while (i < chars.size()) {
    std::string buffer;
    std::size_t j = i;
    while (j < chars.size() && buffer.size() < key.size()) buffer += fold[j++];
    // For whole words the neighbours on both sides must not be word characters. Searching "concat
    // cat" for "cat" rejects the hit at 3, which follows an "n", and returns (7, 10).
    const bool hit = buffer == key;
    const bool bounded =
        !whole_word || ((i == 0 || !word_char(chars[i - 1])) && (j >= chars.size() || !word_char(chars[j])));
    if (hit && bounded) {
      out.emplace_back(chars[i].begin, chars[j - 1].end);
      // Going on after the hit keeps the ranges apart: "aa" in "aaa" gives (0, 2) and nothing
      // more.
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// The searchable type layers from the top of the stack down (bottom up when not forward); layers
// locked entirely, themselves or by a group, are passed over.
std::vector<doc::LayerId> type_layers(const doc::Document& document, bool forward) {
  std::vector<doc::LayerId> out;
  const std::vector<doc::WalkEntry> walk = document.walk();
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    if (!it->layer->content.text() || document.locks_at(it->path).all) continue;
    out.push_back(it->layer->id);
  }
  if (!forward) std::ranges::reverse(out);
  return out;
}

namespace {

// Null when the layer is gone or is not a type layer. The pointer leads into the document and
// should not be kept across an edit.
const std::string* text_of(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  return layer && layer->content.text() ? &layer->content.text()->text : nullptr;
}

Value span(doc::LayerId layer, std::uint64_t start, std::uint64_t end) {
  return Value{{"layer", layer.value}, {"start", start}, {"end", end}};
}

// Expects the ranges in ascending order without overlap, as find_matches returns them. The text is
// refreshed once, after the last replacement.
EngineResult<void> replace_in(doc::Document& document, doc::LayerId id, const std::vector<Range>& ranges,
                              std::string_view replacement) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer || !layer->content.text()) return fail(EngineError::no_such_layer(id));
  // Working from the back keeps the offsets of the earlier ranges valid. If the first "cat" of
  // "cat cat" became "tiger" first, the second would move from 4 to 6 and its stored range would
  // hit the wrong bytes.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    if (auto r = engine::services().replace_text(*layer->content.text(), it->first, it->second, replacement);
        !r)
      return r;
  }
  return engine::services().refresh_text(document, *layer);
}

// changeAll replaces everything in one edit and returns. The other actions first replace the
// current match where asked to and where it still holds, then search on from there and store the
// new match in the session for the next call.
EngineResult<Value> find_replace(Session& session, const Value& params) {
  Options o;
  const Value* find = engine::params::member(params, "find");
  if (!find || !find->is_string() || find->get_ref<const std::string&>().empty())
    return fail(engine::params::bad(FIND, "missing `find`"));
  o.find = find->get<std::string>();
  // Apart from `find`, a parameter of the wrong type is treated like a missing one and takes its
  // default.
  const auto text = [&](std::string_view key, std::string fallback) {
    const Value* v = engine::params::member(params, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
  };
  const auto boolean = [&](std::string_view key, bool fallback) {
    const Value* v = engine::params::member(params, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
  };
  o.replace = text("replace", "");
  o.case_sensitive = boolean("caseSensitive", false);
  o.whole_word = boolean("wholeWord", false);
  o.forward = boolean("forward", true);
  o.all_layers = boolean("allLayers", true);
  o.action = text("action", "changeAll");
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::vector<doc::LayerId> candidates = type_layers(state->document(), o.forward);
  // If layer_param yields no layer, or one that is not a searchable type layer, no candidate is
  // left and the search finds nothing.
  if (!o.all_layers) {
    auto target = engine::params::layer_param(session, params);
    std::erase_if(candidates, [&](doc::LayerId id) { return !target || id != *target; });
  }
  if (o.action != "changeAll" && o.action != "find" && o.action != "change" && o.action != "changeFind") {
    return fail(engine::params::bad(
        FIND, fmt::format("unknown action `{}` (find|change|changeFind|changeAll)", base::echoed(o.action))));
  }
  const auto matches_in = [&](const doc::Document& d, doc::LayerId id) {
    const std::string* t = text_of(d, id);
    return t ? find_matches(*t, o.find, o.case_sensitive, o.whole_word) : std::vector<Range>{};
  };

  if (o.action == "changeAll") {
    // The matches are collected before the edit, so a search without a hit returns here without
    // making a history step.
    std::vector<std::pair<doc::LayerId, std::vector<Range>>> listed;
    std::uint64_t total = 0;
    for (doc::LayerId id : candidates) {
      std::vector<Range> m = matches_in(state->document(), id);
      if (m.empty()) continue;
      total += m.size();
      listed.emplace_back(id, std::move(m));
    }
    if (total == 0) return Value{{"count", 0}, {"layers", 0}};
    auto done = session.edit(
        "Replace All Text", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
          for (const auto& [id, ranges] : listed) {
            if (auto r = replace_in(document, id, ranges, o.replace); !r) return r;
          }
          return {};
        });
    if (!done) return fail(std::move(done.error()));
    // The stored offsets belong to the text before the replacement, so the next step starts
    // afresh.
    session.edit_state.find_position.reset();
    return Value{{"count", total}, {"layers", listed.size()}};
  }

  Value changed;
  std::optional<std::uint64_t> after_change;
  // A reference, so assigning to it or resetting it changes the session's stored position.
  std::optional<engine::FindPosition>& position = session.edit_state.find_position;
  // Without a stored position, or with one that is no longer a match, "change" replaces nothing
  // and goes on to search like "find".
  if ((o.action == "change" || o.action == "changeFind") && position) {
    const engine::FindPosition at = *position;
    const std::vector<Range> m = matches_in(state->document(), at.layer);
    // The stored range must be an exact match of the current text under the current options. This
    // guards against text or search options that changed since the last call, and it also rejects
    // the empty range left by an earlier change.
    const bool valid = std::ranges::find(m, Range{at.start, at.end}) != m.end();
    if (valid) {
      const doc::Document& d = state->document();
      // Candidates leave out locked layers, but the stored position is not checked against them,
      // so the lock is tested here.
      if (d.effective_locks(at.layer).all) {
        return fail(EngineError::failed(fmt::format(
            "Could not complete your request because the layer \"{}\" is locked", d.layer(at.layer)->name)));
      }
      auto done = session.edit("Replace Text", [&](doc::Document& document, std::optional<doc::LayerId>&) {
        return replace_in(document, at.layer, {Range{at.start, at.end}}, o.replace);
      });
      if (!done) return fail(std::move(done.error()));
      // The end is measured on the normalized replacement: "a\r\nb" put in at 4 ends at 7, not 8.
      const std::uint64_t end = at.start + normalized(o.replace).size();
      // The search resumes outside the inserted text, after it going forward and before it going
      // backward. Otherwise changing "cat" to "cats" would find the same place again.
      const std::uint64_t p = o.forward ? end : at.start;
      position = engine::FindPosition{at.layer, p, p};
      after_change = p;
      changed = span(at.layer, at.start, end);
      if (o.action == "change") return Value{{"changed", changed}};
    }
  }

  // Fetched again so that the search reads the document as the edit above left it.
  state = session.active_doc();
  const doc::Document& d = state->document();
  std::size_t start_index = 0;
  bool positioned = false;
  // A position in a layer that is not a candidate is ignored, and the search starts with the first
  // candidate in full.
  if (position) {
    const auto it = std::ranges::find(candidates, position->layer);
    if (it != candidates.end()) {
      start_index = static_cast<std::size_t>(it - candidates.begin());
      positioned = true;
    }
  }
  Value found;
  // One visit more than there are candidates: the starting layer comes round a second time, now
  // without the position's limit, which wraps the search to its other part. With three layers and
  // a start at 1 the order is 1, 2, 0, 1. The test for an empty list also keeps the modulo from
  // dividing by zero.
  for (std::size_t visit = 0; visit <= candidates.size() && !candidates.empty(); ++visit) {
    const doc::LayerId id = candidates[(start_index + visit) % candidates.size()];
    const std::vector<Range> m = matches_in(d, id);
    std::optional<Range> pick;
    if (visit == 0 && positioned) {
      // With matches (0, 3), (4, 7) and (8, 11) and the position at (4, 7), forward picks (8, 11)
      // and backward (0, 3).
      const std::uint64_t from_end = after_change.value_or(position->end);
      const std::uint64_t from_start = after_change.value_or(position->start);
      if (o.forward) {
        for (const Range& r : m) {
          if (r.first >= from_end) {
            pick = r;
            break;
          }
        }
      } else {
        for (auto it = m.rbegin(); it != m.rend(); ++it) {
          if (it->second <= from_start) {
            pick = *it;
            break;
          }
        }
      }
    } else if (!m.empty()) {
      // A layer entered afresh is taken from the end where the walk comes in: its first match
      // going forward, its last going backward.
      pick = o.forward ? m.front() : m.back();
    }
    if (!pick) continue;
    position = engine::FindPosition{id, pick->first, pick->second};
    (void)session.select_layer(id);
    found = span(id, pick->first, pick->second);
    found["text"] = text_of(d, id)->substr(pick->first, pick->second - pick->first);
    break;
  }
  // When nothing matches, the position is dropped and `found` stays null, while `changed` still
  // reports a replacement made in this call.
  if (found.is_null()) position.reset();
  return Value{{"found", found}, {"changed", changed}};
}

// Uses the same list as the search, so type layers that are locked entirely do not count here
// either.
std::expected<void, std::string> has_type_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (type_layers(state->document(), true).empty())
    return std::unexpected(std::string("the document has no type layers"));
  return {};
}

}  // namespace

void install_find(engine::Installer& in) {
  in.bind("edit.findAndReplaceText", has_type_layer, find_replace)
      .own_words("edit.findAndReplaceText", {"find"});
}

}  // namespace ostrel::cmds::edit_menu_cmds
