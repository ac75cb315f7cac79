/*
 * Carries out the commands on a document's named character and paragraph styles. Apart from
 * delete_style, the changing commands hand a copy of the sheet to commit, which installs it and
 * resolves every type layer again within one session edit. Runs hold their full attributes besides
 * the link to a style, so restyling needs the old sheet as well as the new one. Id 0 in params and
 * answers means no character style or the basic paragraph style; in the model that is an empty
 * StyleId. Ranges are in bytes once range_of has read them.
 */
#include "style_cmds.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formatting.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/text/style_attrs.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using doc::LayerId;
using doc::text_styles::StyleId;
using doc::text_styles::TextStyles;
using engine::EngineError;
using engine::fail;
namespace ts = doc::text_styles;

// Styles resolve their characters over this family when nothing names one: it is always built in.
constexpr std::string_view FAMILY = "Inter";

struct StyleTarget {
  LayerId layer;
  // Empty means the whole layer; otherwise the smaller offset comes first and the end is
  // exclusive.
  std::optional<std::pair<std::size_t, std::size_t>> range;  // bytes
};

// The styles at the start of the selection. `start` and `end` are the byte bounds of the character
// run found there, not of the selection, and redefine uses them as its target.
struct StyleSample {
  doc::text::CharStyle character;
  LayerId layer;
  doc::text::ParagraphStyle paragraph;
  std::size_t start = 0, end = 0;
};

// What a command does to the targeted text; `keep` leaves each run's own link.
struct Link {
  bool keep = true;
  // Read only when `keep` is false; an empty id then takes the link away.
  StyleId id;
};
// A default value changes no link and clears nothing. The commit uses it for layers that are not
// targeted but must still follow the sheet.
struct StyleChange {
  Link character, paragraph;
  bool clear_character = false, clear_paragraph = false;
};

// For a paragraph style and the verb "apply" this gives "type.paragraphStyle.apply", the name used
// in error messages.
std::string command_id(StyleKind kind, std::string_view verb) {
  return fmt::format("type.{}.{}", kind == StyleKind::Character ? "characterStyle" : "paragraphStyle", verb);
}

// Null both for an id the document lacks and for a layer that is not type.
const doc::TextLayer* text_of(const doc::Document& document, LayerId id) {
  const doc::Layer* layer = document.layer(id);
  return layer ? layer->content.text() : nullptr;
}

std::optional<std::uint64_t> index_of(const Value& v) {
  return engine::params::non_negative(v);
}

const Value* member(const Value& params, std::string_view key) {
  // Params that are not an object read as having no keys, which lets has_target pass a null value.
  if (!params.is_object()) return nullptr;
  const Value* it = engine::params::member(params, key);
  return !it ? nullptr : &*it;
}

bool bool_param(const Value& params, std::string_view key, bool fallback) {
  const Value* v = member(params, key);
  // A value of another type counts as absent and gives the fallback, not an error.
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::pair<std::size_t, std::size_t> range_of(std::string_view text, const Value& params) {
  const Value* range = member(params, "range");
  // A missing or malformed range means the whole text.
  if (!range || !range->is_array() || range->size() != 2) return {0, text.size()};
  const std::uint64_t start = index_of((*range)[0]).value_or(0);
  // An unreadable end falls back to the start, which makes the range a caret.
  const std::uint64_t end = index_of((*range)[1]).value_or(start);
  const std::size_t a = byte_of(text, start), b = byte_of(text, end);
  // A range given backwards, such as [5, 2], comes out in ascending order.
  return {std::min(a, b), std::max(a, b)};
}

// A usable "layer" wins over "layers", and the selected layers are asked only when neither
// applies. A "layers" array without any usable id gives an empty result and does not fall back to
// the selection.
std::vector<LayerId> targets(const engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return {};
  std::vector<LayerId> candidates;
  const Value* layer = member(params, "layer");
  const Value* layers = member(params, "layers");
  if (layer && index_of(*layer)) {
    candidates.push_back(LayerId{static_cast<std::uint64_t>(*index_of(*layer))});
  } else if (layers && layers->is_array()) {
    for (const Value& v : *layers)
      if (const auto id = index_of(v)) candidates.push_back(LayerId{*id});
  } else {
    candidates = state->selected_layers();
  }
  // Drops ids that are unknown or not type, so callers get only layers that hold text.
  std::erase_if(candidates, [&](LayerId id) { return !text_of(state->document(), id); });
  return candidates;
}

engine::EngineResult<std::vector<StyleTarget>> target_ranges(const engine::Session& session,
                                                             const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::vector<LayerId> ids = targets(session, params);
  if (ids.empty()) return fail(EngineError::failed("no type layer to apply the style to"));
  // A range belongs to one text, so it is ignored when "layers" is given.
  const bool ranged = member(params, "range") && !member(params, "layers");
  std::vector<StyleTarget> out;
  for (const LayerId id : ids) {
    StyleTarget t{id, std::nullopt};
    if (const doc::TextLayer* text = text_of(state->document(), id); ranged && text)
      t.range = range_of(text->text, params);
    out.push_back(t);
  }
  return out;
}

// The run holding byte p: the first whose end passes p, or the last when p is the text's end.
template <class Run>
std::optional<std::pair<std::size_t, std::size_t>> run_at(const std::vector<Run>& runs, std::size_t p,
                                                          std::size_t length, std::size_t& index) {
  std::size_t start = 0;
  for (index = 0; index < runs.size(); ++index) {
    const std::size_t end = start + runs[index].len;
    // With runs of 5 and 4 bytes, position 5 belongs to the second run, as the first ends there.
    // Position 9, the end of the text, has no later run and stays with the second. Empty text
    // finds its empty run in the same way.
    if (end > p || end == length) return std::pair{start, end};
    start = end;
  }
  return std::nullopt;
}

std::optional<StyleSample> sample(const engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::nullopt;
  const std::vector<LayerId> ids = targets(session, params);
  if (ids.empty()) return std::nullopt;
  const doc::TextLayer* text = text_of(state->document(), ids.front());
  if (!text) return std::nullopt;
  // Only the start of the range in the first target layer is sampled, even when the selection
  // spans several styles.
  const std::size_t p = range_of(text->text, params).first;
  const auto chars = text->char_runs();
  const auto paras = text->paragraph_runs();
  std::size_t ci = 0, pi = 0;
  const auto c = run_at(chars, p, text->text.size(), ci);
  if (!c || !run_at(paras, p, text->text.size(), pi)) return std::nullopt;
  return StyleSample{chars[ci].style, ids.front(), paras[pi].style, c->first, c->second};
}

std::uint32_t id_or_zero(const StyleId& id) {
  // An empty link is reported as 0, so "no style" can be compared and answered like any other id.
  return id.value_or(0);
}

// Reports which styles the targeted text uses and whether any of it departs from them. Paragraphs
// are read before characters, because a character's overrides depend on the style of the paragraph
// it stands in.
std::optional<Value> current(const engine::Session& session, const Value& params) {
  auto found = target_ranges(session, params);
  if (!found) return std::nullopt;
  const engine::DocState* state = session.active_doc();
  const TextStyles& sheet = state->document().text_styles;
  std::vector<std::uint32_t> char_ids, para_ids;
  bool char_override = false, para_override = false;
  for (const StyleTarget& t : *found) {
    const doc::TextLayer* text = text_of(state->document(), t.layer);
    if (!text) return std::nullopt;
    const std::size_t length = text->text.size();
    const auto [rs, re] = t.range.value_or(std::pair<std::size_t, std::size_t>{0, length});
    struct Para {
      std::size_t start;
      StyleId id;
    };
    std::vector<Para> paras;
    std::size_t at = 0;
    for (const auto& run : text->paragraph_runs()) {
      const std::size_t end = at + run.len;
      // A range touches a run it overlaps. A caret touches the one run that holds it, with the end
      // of the text counted to the last run: for paragraphs 0 to 5 and 5 to 9, a caret at 5
      // touches the second only. Empty text counts as touched.
      const bool touched =
          (at < re && end > rs) || (rs == re && at <= rs && (rs < end || end == length)) || length == 0;
      if (touched) {
        para_ids.push_back(id_or_zero(run.style.style_sheet));
        if (!sheet.para_overrides(run.style).empty()) para_override = true;
      }
      paras.push_back({at, run.style.style_sheet});
      at = end;
    }
    at = 0;
    for (const auto& run : text->char_runs()) {
      const std::size_t end = at + run.len;
      // Unlike for paragraphs, a caret on the border between two character runs touches both, so
      // differing styles on its two sides are answered as mixed.
      const bool touched = (at < re && end > rs) || (rs == re && at <= rs && rs <= end) || length == 0;
      if (touched) {
        char_ids.push_back(id_or_zero(run.style.style_sheet));
        StyleId para;
        // The last paragraph run starting at or before this character run gives the link.
        for (const Para& p : paras)
          if (p.start <= at) para = p.id;
        if (!sheet.char_overrides(run.style, para, FAMILY).empty()) char_override = true;
      }
      at = end;
    }
  }
  // Ids 3 and 3 answer 3, while 3 and 0 answer null. Null therefore means mixed or nothing found,
  // and 0 means no style.
  const auto same = [](const std::vector<std::uint32_t>& ids) -> Value {
    if (ids.empty() ||
        std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return id != ids.front(); }))
      return nullptr;
    return ids.front();
  };
  return Value{{"character", same(char_ids)},
               {"characterOverride", char_override},
               {"paragraph", same(para_ids)},
               {"paragraphOverride", para_override}};
}

Value current_or_null(const engine::Session& session, const Value& params) {
  std::optional<Value> status = current(session, params);
  // With no type layer to report on, the command still succeeds and "current" is null.
  return status ? std::move(*status) : Value(nullptr);
}

bool char_style_exists(const TextStyles& sheet, std::uint32_t id) {
  return std::any_of(sheet.character.begin(), sheet.character.end(),
                     [&](const auto& s) { return s.id == id; });
}
bool para_style_exists(const TextStyles& sheet, std::uint32_t id) {
  return std::any_of(sheet.paragraph.begin(), sheet.paragraph.end(),
                     [&](const auto& s) { return s.id == id; });
}

// A nonzero id that passes is known to be in the sheet. Callers rely on this when they dereference
// a find_if result without testing for the end.
engine::EngineResult<std::uint32_t> check_id(const std::string& cmd, const TextStyles& sheet,
                                             std::uint32_t id, StyleKind kind, bool allow_zero) {
  if (kind == StyleKind::Paragraph) {
    // The basic paragraph style is a member of its own and not in the paragraph list, so 0 is
    // settled before the search.
    if (id == 0) {
      if (allow_zero) return id;
      return fail(engine::params::bad(cmd, "Basic Paragraph can't be changed this way"));
    }
    if (para_style_exists(sheet, id)) return id;
  } else if (char_style_exists(sheet, id)) {
    // For characters 0 means no style, even if the list held an entry with that id.
    if (id != 0 || allow_zero) return id;
    return fail(engine::params::bad(cmd, "\"None\" is not a style"));
  } else if (id == 0 && allow_zero) {
    return id;
  }
  return fail(engine::params::bad(cmd, fmt::format("no style with id {}", id)));
}

engine::EngineResult<std::uint32_t> lookup_id(const std::string& cmd, const TextStyles& sheet,
                                              const Value& params, StyleKind kind, bool allow_zero) {
  const Value* v = member(params, "id");
  // A missing id is an error here; commands for which it is optional look for it before calling.
  if (!v) return fail(engine::params::bad(cmd, "missing `id`"));
  auto id = engine::params::u32_id(cmd, "id", *v);
  if (!id) return fail(std::move(id.error()));
  return check_id(cmd, sheet, *id, kind, allow_zero);
}

// ---- Restyling ----

std::vector<std::pair<std::size_t, std::size_t>> split_paragraphs(std::string_view text) {
  // A line ending belongs to the paragraph it closes, and a carriage return with a line feed
  // counts as one. "a\r\nb" gives 0 to 3 and 3 to 4. The last span is added even when empty, so
  // "a\n" gives 0 to 2 and 2 to 2, and the result always has at least one entry, which restyle
  // depends on.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') {
      out.emplace_back(start, i + 1);
      start = i + 1;
    }
  }
  out.emplace_back(start, text.size());
  return out;
}

// The resolutions of one commit. The two sheets stay fixed while it runs and the layers of a
// document mostly share a few styles, so each distinct question is put to the sheets once: they
// answer through attribute objects, which is what a style change over many layers spends its time on.
class Resolutions {
 public:
  // Both sheets are held by reference, so they must outlive this object and stay unchanged while
  // it is used.
  Resolutions(const TextStyles& old_sheet, const TextStyles& new_sheet) : old_(old_sheet), new_(new_sheet) {}

  doc::text::CharStyle character(const doc::text::CharStyle& style, StyleId old_para, StyleId new_para,
                                 StyleId char_id, bool clear) {
    // A cleared style is resolved from the links alone. The run's own style and old paragraph are
    // then left out of the comparison, so runs with different overrides share one answer.
    for (const auto& [key, answer] : chars_)
      if (key.clear == clear && key.char_id == char_id && key.new_para == new_para &&
          (clear || (key.old_para == old_para && key.style == style)))
        return answer;
    doc::text::CharStyle answer = clear ? new_.resolve_char(new_para, char_id, FAMILY)
                                        : new_.restyle_char(old_, style, old_para, new_para, char_id, FAMILY);
    // The key of a cleared entry stores a blank style, since the search never looks at it.
    if (chars_.size() < LIMIT)
      chars_.push_back(
          {{clear ? doc::text::CharStyle{} : style, old_para, new_para, char_id, clear}, answer});
    return answer;
  }

  doc::text::ParagraphStyle paragraph(const doc::text::ParagraphStyle& style, StyleId new_id, bool clear) {
    // Follows the same rule as for characters: when clearing, only the new id decides the answer.
    for (const auto& [key, answer] : paras_)
      if (key.clear == clear && key.new_id == new_id && (clear || key.style == style)) return answer;
    doc::text::ParagraphStyle answer =
        clear ? new_.resolve_para(new_id) : new_.restyle_para(old_, style, new_id);
    if (paras_.size() < LIMIT)
      paras_.push_back({{clear ? doc::text::ParagraphStyle{} : style, new_id, clear}, answer});
    return answer;
  }

 private:
  // Past this many distinct questions the rest are answered without being kept.
  static constexpr std::size_t LIMIT = 256;
  struct CharKey {
    doc::text::CharStyle style;
    StyleId old_para, new_para, char_id;
    bool clear;
  };
  struct ParaKey {
    doc::text::ParagraphStyle style;
    StyleId new_id;
    bool clear;
  };
  const TextStyles& old_;
  const TextStyles& new_;
  std::vector<std::pair<CharKey, doc::text::CharStyle>> chars_;
  std::vector<std::pair<ParaKey, doc::text::ParagraphStyle>> paras_;
};

// Rebuilds the paragraph and character runs of a layer under the new sheet, with the change
// applied inside the range. Paragraphs go first, because each character piece is resolved with
// both the old and the new link of its paragraph. Returns whether anything differs from before.
bool restyle(doc::TextLayer& layer, Resolutions& resolve,
             std::optional<std::pair<std::size_t, std::size_t>> range, const StyleChange& change) {
  const std::size_t length = layer.text.size();
  const auto [rs, re] = range.value_or(std::pair<std::size_t, std::size_t>{0, length});
  const auto old_paras = layer.paragraph_runs();
  struct Para {
    std::size_t start, end;
    doc::text::ParagraphStyle style;
    StyleId old_id;
  };
  std::vector<Para> paras;
  for (const auto& [ps, pe] : split_paragraphs(layer.text)) {
    doc::text::ParagraphStyle old_style;
    std::size_t at = 0;
    for (const auto& run : old_paras) {
      // Stops past the paragraph's start, which leaves the style of the run that covers its first
      // byte.
      if (at > ps) break;
      old_style = run.style;
      at += run.len;
    }
    // A caret touches the paragraph it stands in, by the same rule as in current.
    const bool touched =
        !range || (ps < re && pe > rs) || (rs == re && ps <= rs && (rs < pe || pe == length));
    const StyleId new_id = touched && !change.paragraph.keep ? change.paragraph.id : old_style.style_sheet;
    // Untouched paragraphs are resolved too, because the sheet itself may have changed under them.
    doc::text::ParagraphStyle style = resolve.paragraph(old_style, new_id, touched && change.clear_paragraph);
    paras.push_back({ps, pe, std::move(style), old_style.style_sheet});
  }
  // Character runs are cut at these offsets, so that each piece lies in one paragraph and is
  // entirely inside or outside the range.
  std::set<std::size_t> breaks{rs, re, length};
  for (const Para& p : paras) breaks.insert(p.start);

  std::vector<doc::text::TextRun> runs;
  std::size_t a = 0;
  for (const auto& run : layer.char_runs()) {
    const std::size_t b = a + run.len;
    // A run from 0 to 10 with the range 3 to 7 and a paragraph starting at 5 is cut at 0, 3, 5, 7
    // and 10.
    std::vector<std::size_t> cuts{a};
    for (auto it = breaks.upper_bound(a); it != breaks.end() && *it < b; ++it) cuts.push_back(*it);
    cuts.push_back(b);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      const std::size_t x = cuts[k], y = cuts[k + 1];
      const Para* para = &paras.front();
      for (const Para& p : paras)
        if (p.start <= x) para = &p;
      // A caret covers no characters: it can relink its paragraph, but it sets no character link
      // and clears no character overrides.
      const bool inside = !range || (rs < re && x >= rs && y <= re);
      const StyleId char_id = inside && !change.character.keep ? change.character.id : run.style.style_sheet;
      // Outside the range the run keeps its own link, yet it is still resolved again, as its
      // paragraph or the sheet may have changed.
      doc::text::CharStyle style = resolve.character(run.style, para->old_id, para->style.style_sheet,
                                                     char_id, inside && change.clear_character);
      // Neighbours that end up equal are joined again, so cuts that made no difference leave no
      // trace and do not make the layer look changed.
      if (!runs.empty() && runs.back().style == style) {
        runs.back().len += y - x;
      } else {
        runs.push_back({y - x, std::move(style)});
      }
      if (b == a) break;
    }
    a = b;
  }
  std::vector<doc::text::ParagraphRun> new_paras;
  for (Para& p : paras) {
    if (!new_paras.empty() && new_paras.back().style == p.style) {
      new_paras.back().len += p.end - p.start;
    } else {
      new_paras.push_back({p.end - p.start, std::move(p.style)});
    }
  }
  // Must be compared before the moves below, which empty both vectors.
  const bool changed = runs != layer.runs || new_paras != layer.paragraphs;
  layer.runs = std::move(runs);
  layer.paragraphs = std::move(new_paras);
  // Comes last, because the summary has to match the runs and paragraphs just stored.
  layer.sync_summary();
  return changed;
}

// Installs the sheet and brings all type layers in line with it in one edit. The result is the
// number of layers that changed, which may include layers outside the targets.
engine::EngineResult<std::size_t> commit(engine::Session& session, std::string_view label, TextStyles sheet,
                                         const std::vector<StyleTarget>& targets, const StyleChange& change) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t count = 0;
  auto done = session.edit(
      label, [&](doc::Document& document, std::optional<LayerId>&) -> engine::EngineResult<void> {
        // Copied before the new sheet takes its place, as restyling needs both.
        const TextStyles old_sheet = document.text_styles;
        document.text_styles = std::move(sheet);
        // The ids are gathered first, so the walk is over before any layer is modified.
        std::vector<LayerId> ids;
        for (const doc::WalkEntry& e : document.walk())
          if (e.layer->content.text()) ids.push_back(e.layer->id);
        Resolutions resolve(old_sheet, document.text_styles);
        for (const LayerId id : ids) {
          doc::Layer* layer = document.layer_mut(id);
          // If a layer is targeted more than once, the first entry decides.
          const auto target = std::find_if(targets.begin(), targets.end(),
                                           [&](const StyleTarget& t) { return t.layer == id; });
          const bool hit = target != targets.end();
          // Layers without a target go through with an empty change, since an edited style reaches
          // all text linked to it.
          if (restyle(*layer->content.text(), resolve, hit ? target->range : std::nullopt,
                      hit ? change : StyleChange{})) {
            // Only layers whose runs changed are laid out again. A failure here is returned from
            // the edit, and no count is given.
            if (auto ok = refresh_layer(document, *layer); !ok) return ok;
            ++count;
          }
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return count;
}

// ---- Attribute objects ----

struct Attrs {
  // Keyed by the names of the model's fields, and objects from the start, so an attribute set with
  // no entries is {} and not null.
  Value character = Value::object(), paragraph = Value::object();
};

void set_entries(Value& into, const Value& entries) {
  // An entry already present under the same key is replaced; other keys stay.
  for (auto it = entries.begin(); it != entries.end(); ++it) into[it.key()] = it.value();
}

// Two styles that differ in every field: what a panel key sets comes out the same in both.
std::pair<doc::text::CharStyle, doc::text::CharStyle> char_probes() {
  // Each field that ts::object writes must differ between the two. A field added to the style but
  // left equal here would be reported by touched as set, whatever the panel sent.
  doc::text::CharStyle a, b;
  a.font_family = "Probe A";
  a.font_style = "Regular";
  b.font_family = "Probe B";
  b.font_style = "Probe";
  b.postscript_name = "ProbeB";
  b.weight = 700;
  b.italic = true;
  b.size_pt = 31;
  b.color = color::Color{color::ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 0.5f};
  b.tracking = 7;
  b.leading_pt = 9;
  b.baseline_shift_pt = 3;
  b.horizontal_scale = 2;
  b.vertical_scale = 3;
  b.underline = b.strikethrough = b.faux_bold = b.faux_italic = true;
  b.kerning = doc::text::Kerning::Off;
  b.kern = 5;
  b.caps = doc::text::Caps::AllCaps;
  b.ligatures = false;
  b.discretionary_ligatures = true;
  b.features = {{"zzzz", 3}};
  b.variations = {{"zzzz", 1}};
  b.language = "x-probe";
  return {a, b};
}

std::pair<doc::text::ParagraphStyle, doc::text::ParagraphStyle> para_probes() {
  // The first probe keeps the defaults, so every value given to the second must differ from them.
  doc::text::ParagraphStyle a, b;
  b.align = doc::text::TextAlign::JustifyAll;
  b.first_line_indent_pt = 1;
  b.start_indent_pt = 2;
  b.end_indent_pt = 3;
  b.space_before_pt = 4;
  b.space_after_pt = 5;
  b.auto_leading = 2;
  b.direction = doc::text::TextDirection::Rtl;
  b.hyphenate = true;
  return {a, b};
}

// The model fields the panel keys set, with their values: the attributes on which both probes agree
// once the keys are applied to them.
template <class Style, class Apply>
Value touched(const Value& panel, std::pair<Style, Style> probes, Apply apply) {
  apply(probes.first, panel);
  apply(probes.second, panel);
  // The probes start with different sizes, the second at 31. When the panel sets a size of 24,
  // both hold 24 and that field is passed on, while the fields nobody set still disagree and are
  // left out.
  const Value a = ts::object(probes.first), b = ts::object(probes.second);
  Value out = Value::object();
  for (auto it = a.begin(); it != a.end(); ++it)
    if (const auto other = b.find(it.key()); other != b.end() && *other == it.value())
      out[it.key()] = it.value();
  return out;
}

// A panel colour comes in through `intake`, the document's, as the sheet keeps its colours.
engine::EngineResult<Attrs> parse_attrs(const std::string& cmd, const Value* value,
                                        const color::light::ColorIntake& intake) {
  // Sorts the given attributes into character and paragraph fields of the model. What does not fit
  // as a model field is tried as a panel key.
  Attrs out;
  // Missing or null attributes are an empty set, not an error.
  if (!value || value->is_null()) return out;
  if (!value->is_object()) return fail(engine::params::bad(cmd, "`attrs` must be an object"));
  // Default styles written as objects supply the lists of known field names.
  const Value char_keys = ts::object(doc::text::CharStyle{});
  const Value para_keys = ts::object(doc::text::ParagraphStyle{});
  Value panel = Value::object();
  for (auto it = value->begin(); it != value->end(); ++it) {
    const Value one{{it.key(), it.value()}};
    // Each entry is validated alone, so one that has a field's name but a value in the panel's
    // form goes on to the panel step and does not fail the whole set. A name known to both kinds
    // is tried as a character field first.
    if (char_keys.contains(it.key()) && ts::validate<doc::text::CharStyle>(one)) {
      out.character[it.key()] = it.value();
    } else if (para_keys.contains(it.key()) && ts::validate<doc::text::ParagraphStyle>(one)) {
      out.paragraph[it.key()] = it.value();
    } else {
      panel[it.key()] = it.value();
    }
  }
  // The Character and Paragraph panels' own keys ("size", "font", "#rrggbb" colours, "center")
  // store the model fields that type.setStyle sets with them.
  if (!panel.empty()) {
    const Value chars = touched(panel, char_probes(), [&](doc::text::CharStyle& s, const Value& p) {
      apply_char_props(s, p, intake);
    });
    const Value paras = touched(panel, para_probes(),
                                [](doc::text::ParagraphStyle& s, const Value& p) { apply_para_props(s, p); });
    // The error is raised only when none of the panel keys had an effect.
    if (chars.empty() && paras.empty()) {
      std::vector<std::string> keys;
      for (auto it = panel.begin(); it != panel.end(); ++it) keys.push_back(it.key());
      return fail(
          engine::params::bad(cmd, fmt::format("unknown style attributes: {}", fmt::join(keys, ", "))));
    }
    // Fields derived from panel keys replace entries of the same name that came in directly.
    set_entries(out.character, chars);
    set_entries(out.paragraph, paras);
  }
  // The merged sets are validated again, as the panel's results were not part of the check made
  // entry by entry.
  if (auto ok = ts::validate<doc::text::CharStyle>(out.character); !ok)
    return fail(engine::params::bad(cmd, ok.error().message()));
  if (auto ok = ts::validate<doc::text::ParagraphStyle>(out.paragraph); !ok)
    return fail(engine::params::bad(cmd, ok.error().message()));
  return out;
}

std::optional<std::uint32_t> new_id(const TextStyles& sheet, StyleKind kind) {
  // One above the highest id in use, so gaps are not filled: ids 1 and 5 lead to 6, and an empty
  // list leads to 1.
  std::uint32_t top = 0;
  if (kind == StyleKind::Character) {
    for (const auto& s : sheet.character) top = std::max(top, s.id);
  } else {
    for (const auto& s : sheet.paragraph) top = std::max(top, s.id);
  }
  // Adding 1 here would wrap to 0, which means no style.
  if (top == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return top + 1;
}

EngineError exhausted(StyleKind kind) {
  return EngineError::failed(
      fmt::format("{} style id space exhausted", kind == StyleKind::Character ? "character" : "paragraph"));
}

Value para_json(const ts::ParagraphStyleDef& def, const TextStyles& sheet) {
  // Id 0 has to become an empty link before resolving, as the model has no link with the value 0.
  const StyleId id = def.id == 0 ? StyleId{} : StyleId{def.id};
  return Value{{"id", def.id},
               {"name", def.name},
               {"paragraphAttrs", def.para_attrs.get()},
               {"characterAttrs", def.char_attrs.get()},
               {"resolved",
                {{"paragraph", base::json::value_of(sheet.resolve_para(id))},
                 {"character", base::json::value_of(sheet.resolve_char(id, std::nullopt, FAMILY))}}}};
}

const TextStyles* sheet_of(const engine::Session& session) {
  // The pointer leads into the active document. Commands that alter styles copy the sheet and work
  // on the copy, because the document's own may change only inside an edit.
  const engine::DocState* state = session.active_doc();
  return state ? &state->document().text_styles : nullptr;
}

}  // namespace

std::expected<void, std::string> has_target(const engine::Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  // Null params carry no layer keys, so this asks about the selected layers alone.
  if (targets(session, Value(nullptr)).empty()) return std::unexpected(std::string("select a type layer"));
  return {};
}

StyleResult list(engine::Session& session, const Value& params, StyleKind kind) {
  const TextStyles* sheet = sheet_of(session);
  if (!sheet) return fail(EngineError::no_document());
  Value styles = Value::array();
  if (kind == StyleKind::Character) {
    // "None" has no entry in the sheet, so its row is made here, with no attributes and no
    // resolved style.
    styles.push_back(Value{{"id", 0}, {"name", "None"}, {"attrs", Value::object()}});
    for (const ts::CharacterStyleDef& def : sheet->character) {
      styles.push_back(
          Value{{"id", def.id},
                {"name", def.name},
                {"attrs", def.attrs.get()},
                {"resolved", base::json::value_of(sheet->resolve_char(std::nullopt, def.id, FAMILY))}});
    }
  } else {
    // The basic style is kept apart from the list and comes first.
    styles.push_back(para_json(sheet->basic, *sheet));
    for (const ts::ParagraphStyleDef& def : sheet->paragraph) styles.push_back(para_json(def, *sheet));
  }
  return Value{{"styles", std::move(styles)}, {"current", current_or_null(session, params)}};
}

StyleResult new_style(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "new");
  const TextStyles* current_sheet = sheet_of(session);
  if (!current_sheet) return fail(EngineError::no_document());
  // Work goes on in a copy, so an error before the commit leaves the document as it was.
  TextStyles sheet = *current_sheet;
  auto attrs = parse_attrs(cmd, member(params, "attrs"), doc::color_intake(session.active_doc()->document()));
  if (!attrs) return fail(std::move(attrs.error()));
  Value char_map = Value::object(), para_map = Value::object();
  // On by default. Without a type layer to sample, the style simply starts with no attributes.
  if (bool_param(params, "fromSelection", true)) {
    if (const auto s = sample(session, params)) {
      if (kind == StyleKind::Character) {
        // A character style records only what differs from the paragraph's own style, so what the
        // paragraph already gives is not repeated in it.
        char_map =
            ts::diff_attrs(s->character, sheet.resolve_char(s->paragraph.style_sheet, std::nullopt, FAMILY));
      } else {
        // A paragraph style is measured against the bare basis instead, so it takes in the full
        // look of the sample, including what its present style gives it.
        char_map = ts::diff_attrs(s->character, sheet.resolve_char(std::nullopt, std::nullopt, FAMILY));
        para_map = ts::diff_attrs(s->paragraph, sheet.resolve_para(std::nullopt));
      }
    }
  }
  // Given attributes are entered after the sampled ones and therefore win.
  set_entries(char_map, attrs->character);
  set_entries(para_map, attrs->paragraph);
  const bool character = kind == StyleKind::Character;
  const Value* name_param = member(params, "name");
  // A given name is used as it is; only the generated one is made unique.
  const std::string name =
      name_param && name_param->is_string()
          ? name_param->get<std::string>()
          : sheet.unique_name(!character, character ? "Character Style" : "Paragraph Style");
  const auto id = new_id(sheet, kind);
  if (!id) return fail(exhausted(kind));
  if (character) {
    sheet.character.push_back({*id, name, ts::JsonBox(std::move(char_map))});
  } else {
    sheet.paragraph.push_back(
        {*id, name, ts::JsonBox(std::move(para_map)), ts::JsonBox(std::move(char_map))});
  }
  std::vector<StyleTarget> targeted;
  StyleChange change;
  // Without "apply" the target list stays empty, and the commit adds the style without linking any
  // text to it. With it, a missing type layer fails the command before the style is created.
  if (bool_param(params, "apply", false)) {
    auto found = target_ranges(session, params);
    if (!found) return fail(std::move(found.error()));
    targeted = std::move(*found);
    (character ? change.character : change.paragraph) = Link{false, *id};
  }
  auto done = commit(session, character ? "New Character Style" : "New Paragraph Style", std::move(sheet),
                     targeted, change);
  if (!done) return fail(std::move(done.error()));
  return Value{{"id", *id}, {"name", name}};
}

StyleResult set_options(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "set");
  const TextStyles* current_sheet = sheet_of(session);
  if (!current_sheet) return fail(EngineError::no_document());
  TextStyles sheet = *current_sheet;
  // Id 0 is allowed for paragraphs, since the basic style can be edited; "None" cannot.
  auto id = lookup_id(cmd, sheet, params, kind, kind == StyleKind::Paragraph);
  if (!id) return fail(std::move(id.error()));
  auto attrs = parse_attrs(cmd, member(params, "attrs"), doc::color_intake(session.active_doc()->document()));
  if (!attrs) return fail(std::move(attrs.error()));
  const bool replace = bool_param(params, "replace", false);
  std::vector<std::string> clear;
  if (const Value* c = member(params, "clear"); c && c->is_array())
    for (const Value& v : *c)
      if (v.is_string()) clear.push_back(v.get<std::string>());
  // A name that is absent or only white space leaves the present name in place.
  std::string name;
  if (const Value* n = member(params, "name"); n && n->is_string())
    name = std::string(engine::white_space::trim(n->get<std::string>()));
  // The order matters: replacing empties the old set, the new entries go in, and the clear list is
  // applied last. A key named in both "attrs" and "clear" ends up absent.
  const auto update = [&](Value& into, const Value& entries) {
    if (replace) into = Value::object();
    set_entries(into, entries);
    for (const std::string& key : clear) into.erase(key);
  };
  if (kind == StyleKind::Character) {
    if (!attrs->paragraph.empty())
      return fail(engine::params::bad(cmd, "character styles have no paragraph attributes"));
    auto def = std::find_if(sheet.character.begin(), sheet.character.end(),
                            [&](const auto& s) { return s.id == *id; });
    // Needs no test for the end, because lookup_id has confirmed the id.
    update(def->attrs.get(), attrs->character);
    if (!name.empty()) def->name = name;
  } else {
    ts::ParagraphStyleDef* def = &sheet.basic;
    if (*id != 0)
      def = &*std::find_if(sheet.paragraph.begin(), sheet.paragraph.end(),
                           [&](const auto& s) { return s.id == *id; });
    update(def->char_attrs.get(), attrs->character);
    update(def->para_attrs.get(), attrs->paragraph);
    // The basic style keeps its name; one sent for it is ignored.
    if (!name.empty() && *id != 0) def->name = name;
  }
  // No targets are given, as the text linked to the style changes through the new sheet alone. The
  // count tells how many layers that reached.
  auto count = commit(session, "Style Options", std::move(sheet), {}, StyleChange{});
  if (!count) return fail(std::move(count.error()));
  // Called after the commit, so the answer shows the updated sheet. Empty params make "current"
  // describe the selection.
  auto listed = list(session, Value::object(), kind);
  if (!listed) return listed;
  (*listed)["layers"] = *count;
  (*listed)["id"] = *id;
  return listed;
}

StyleResult rename(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "rename");
  const TextStyles* current_sheet = sheet_of(session);
  if (!current_sheet) return fail(EngineError::no_document());
  TextStyles sheet = *current_sheet;
  // Id 0 is refused for both kinds, so the search below finds its entry in the list.
  auto id = lookup_id(cmd, sheet, params, kind, false);
  if (!id) return fail(std::move(id.error()));
  const Value* n = member(params, "name");
  const std::string name =
      n && n->is_string() ? std::string(engine::white_space::trim(n->get<std::string>())) : std::string();
  // The name is trimmed first, so one of only white space counts as missing.
  if (name.empty()) return fail(engine::params::bad(cmd, "missing `name`"));
  if (kind == StyleKind::Character) {
    std::find_if(sheet.character.begin(), sheet.character.end(), [&](const auto& s) {
      return s.id == *id;
    })->name = name;
  } else {
    std::find_if(sheet.paragraph.begin(), sheet.paragraph.end(), [&](const auto& s) {
      return s.id == *id;
    })->name = name;
  }
  // Runs refer to styles by id, so a new name breaks no link.
  auto done = commit(session, "Rename Style", std::move(sheet), {}, StyleChange{});
  if (!done) return fail(std::move(done.error()));
  return Value{{"id", *id}, {"name", name}};
}

StyleResult duplicate(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "duplicate");
  const TextStyles* current_sheet = sheet_of(session);
  if (!current_sheet) return fail(EngineError::no_document());
  TextStyles sheet = *current_sheet;
  auto id = lookup_id(cmd, sheet, params, kind, kind == StyleKind::Paragraph);
  if (!id) return fail(std::move(id.error()));
  // The copy gets an id of its own, so text linked to the source stays with the source.
  const auto copy_id = new_id(sheet, kind);
  if (!copy_id) return fail(exhausted(kind));
  std::string name;
  if (kind == StyleKind::Character) {
    auto src = std::find_if(sheet.character.begin(), sheet.character.end(),
                            [&](const auto& s) { return s.id == *id; });
    ts::CharacterStyleDef copy = *src;
    copy.id = *copy_id;
    // Taken before the insert, which may invalidate `src`. "Body" becomes "Body copy".
    copy.name = name = src->name + " copy";
    sheet.character.insert(src + 1, std::move(copy));
  } else if (*id == 0) {
    ts::ParagraphStyleDef copy = sheet.basic;
    copy.id = *copy_id;
    copy.name = name = sheet.basic.name + " copy";
    // The basic style is not in the list, so its copy goes to the front, which is directly after
    // it in the order that list gives.
    sheet.paragraph.insert(sheet.paragraph.begin(), std::move(copy));
  } else {
    auto src = std::find_if(sheet.paragraph.begin(), sheet.paragraph.end(),
                            [&](const auto& s) { return s.id == *id; });
    ts::ParagraphStyleDef copy = *src;
    copy.id = *copy_id;
    copy.name = name = src->name + " copy";
    // Placed right behind its source, so the pair stays together.
    sheet.paragraph.insert(src + 1, std::move(copy));
  }
  auto done = commit(session, "Duplicate Style", std::move(sheet), {}, StyleChange{});
  if (!done) return fail(std::move(done.error()));
  return Value{{"id", *copy_id}, {"name", name}};
}

// Edits the document directly and does not use commit, because resolving the text again would take
// away what the deleted style gave it. Here only the links go.
StyleResult delete_style(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "delete");
  const TextStyles* sheet = sheet_of(session);
  if (!sheet) return fail(EngineError::no_document());
  // "None" and the basic style cannot be deleted.
  auto id = lookup_id(cmd, *sheet, params, kind, false);
  if (!id) return fail(std::move(id.error()));
  std::size_t count = 0;
  auto done = session.edit(
      "Delete Style", [&](doc::Document& document, std::optional<LayerId>&) -> engine::EngineResult<void> {
        TextStyles& styles = document.text_styles;
        if (kind == StyleKind::Character) {
          std::erase_if(styles.character, [&](const auto& s) { return s.id == *id; });
        } else {
          std::erase_if(styles.paragraph, [&](const auto& s) { return s.id == *id; });
        }
        std::vector<LayerId> ids;
        for (const doc::WalkEntry& e : document.walk())
          if (e.layer->content.text()) ids.push_back(e.layer->id);
        for (const LayerId lid : ids) {
          doc::Layer* layer = document.layer_mut(lid);
          doc::TextLayer& text = *layer->content.text();
          bool changed = false;
          // The text keeps every attribute the style gave it: they become its own.
          const auto unlink = [&](auto& runs) {
            for (auto& run : runs) {
              // An empty link never equals the id, so text without a style is passed over.
              if (run.style.style_sheet == *id) {
                run.style.style_sheet.reset();
                changed = true;
              }
            }
          };
          // The two kinds number their styles separately, so only the runs of the matching kind
          // may be searched.
          if (kind == StyleKind::Character) {
            unlink(text.runs);
          } else {
            unlink(text.paragraphs);
          }
          if (changed) {
            // Untouched layers are neither laid out again nor counted.
            if (auto ok = refresh_layer(document, *layer); !ok) return ok;
            ++count;
          }
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"deleted", *id}, {"layers", count}};
}

StyleResult apply(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "apply");
  const TextStyles* sheet = sheet_of(session);
  if (!sheet) return fail(EngineError::no_document());
  std::uint32_t id = 0;
  // A missing or null id means 0, which takes the character style off or returns the paragraphs to
  // the basic style.
  if (const Value* v = member(params, "id"); v && !v->is_null()) {
    auto found = lookup_id(cmd, *sheet, params, kind, true);
    if (!found) return fail(std::move(found.error()));
    id = *found;
  }
  auto found = target_ranges(session, params);
  if (!found) return fail(std::move(found.error()));
  const bool clear = bool_param(params, "clearOverrides", false);
  StyleChange change;
  const StyleId link = id == 0 ? StyleId{} : StyleId{id};
  if (kind == StyleKind::Character) {
    change.character = Link{false, link};
    change.clear_character = clear;
  } else {
    change.paragraph = Link{false, link};
    // Clearing a paragraph also clears the overrides of the characters inside the range. Their
    // links to character styles stay, as the character link is still kept.
    change.clear_character = change.clear_paragraph = clear;
  }
  // The sheet is passed unchanged as a copy, because the commit replaces the one this pointer
  // leads to.
  auto count =
      commit(session, kind == StyleKind::Character ? "Apply Character Style" : "Apply Paragraph Style",
             *sheet, *found, change);
  if (!count) return fail(std::move(count.error()));
  return Value{{"id", id}, {"layers", *count}, {"current", current_or_null(session, params)}};
}

StyleResult clear_override(engine::Session& session, const Value& params, StyleKind kind) {
  const TextStyles* sheet = sheet_of(session);
  if (!sheet) return fail(EngineError::no_document());
  auto found = target_ranges(session, params);
  if (!found) return fail(std::move(found.error()));
  StyleChange change;
  // Character overrides go for both kinds, and paragraph overrides only when a paragraph style is
  // meant. All links stay, so the text falls back to what its styles give.
  change.clear_character = true;
  change.clear_paragraph = kind == StyleKind::Paragraph;
  auto count = commit(session, "Clear Override", *sheet, *found, change);
  if (!count) return fail(std::move(count.error()));
  return Value{{"layers", *count}, {"current", current_or_null(session, params)}};
}

StyleResult redefine(engine::Session& session, const Value& params, StyleKind kind) {
  const std::string cmd = command_id(kind, "redefine");
  const TextStyles* current_sheet = sheet_of(session);
  if (!current_sheet) return fail(EngineError::no_document());
  TextStyles sheet = *current_sheet;
  // Everything is taken from the runs at the start of the selection.
  const auto s = sample(session, params);
  if (!s) return fail(engine::params::bad(cmd, "select type to redefine the style from"));
  const bool character = kind == StyleKind::Character;
  // An id in the params decides. Without one, the style the sampled text is linked to is
  // redefined.
  std::uint32_t id = 0;
  if (const Value* v = member(params, "id")) {
    auto raw = engine::params::u32_id(cmd, "id", *v);
    if (!raw) return fail(std::move(raw.error()));
    auto checked = check_id(cmd, sheet, *raw, kind, !character);
    if (!checked) return fail(std::move(checked.error()));
    id = *checked;
  } else if (character) {
    if (!s->character.style_sheet)
      return fail(engine::params::bad(cmd, "the selected text has no character style"));
    id = *s->character.style_sheet;
  } else {
    // A paragraph without a link redefines the basic style.
    id = id_or_zero(s->paragraph.style_sheet);
  }
  // An id taken from the text has not been through check_id and may name a style the sheet lacks,
  // so it is tested before the searches below.
  const bool exists = character ? char_style_exists(sheet, id) : (id == 0 || para_style_exists(sheet, id));
  if (!exists) return fail(engine::params::bad(cmd, "no such style"));
  const StyleId link = id == 0 ? StyleId{} : StyleId{id};
  StyleChange change;
  if (character) {
    doc::text::CharStyle sampled = s->character;
    // The overrides are measured as if the text already used the style being redefined, which may
    // not be the one it is linked to now.
    sampled.style_sheet = link;
    const Value overrides = sheet.char_overrides(sampled, s->paragraph.style_sheet, FAMILY);
    auto def = std::find_if(sheet.character.begin(), sheet.character.end(),
                            [&](const auto& d) { return d.id == id; });
    // Only the attributes that differ are written; the rest of the definition stays.
    set_entries(def->attrs.get(), overrides);
    change.character = Link{false, link};
  } else {
    Value chars = sheet.char_overrides(s->character, link, FAMILY);
    // What the sample owes to its character style is taken out, so that it does not pass into the
    // paragraph style.
    if (s->character.style_sheet) {
      const auto used = std::find_if(sheet.character.begin(), sheet.character.end(),
                                     [&](const auto& d) { return d.id == *s->character.style_sheet; });
      if (used != sheet.character.end())
        for (auto it = used->attrs.get().begin(); it != used->attrs.get().end(); ++it) chars.erase(it.key());
    }
    const Value paras = ts::diff_attrs(s->paragraph, sheet.resolve_para(link));
    ts::ParagraphStyleDef* def = &sheet.basic;
    if (id != 0)
      def = &*std::find_if(sheet.paragraph.begin(), sheet.paragraph.end(),
                           [&](const auto& d) { return d.id == id; });
    set_entries(def->char_attrs.get(), chars);
    set_entries(def->para_attrs.get(), paras);
    change.paragraph = Link{false, link};
  }
  // Only the sampled character run is given the link, while other text using the style follows
  // through the sheet. For a paragraph style, each paragraph the run overlaps is linked: a run
  // from 0 to 12 over paragraphs 0 to 5 and 5 to 12 links both.
  const std::vector<StyleTarget> target{{s->layer, std::pair{s->start, s->end}}};
  auto count = commit(session, character ? "Redefine Character Style" : "Redefine Paragraph Style",
                      std::move(sheet), target, change);
  if (!count) return fail(std::move(count.error()));
  // The status is read after the commit, so it describes the text as it stands now.
  return Value{{"id", id}, {"layers", *count}, {"current", current_or_null(session, params)}};
}

}  // namespace ostrel::cmds::type
