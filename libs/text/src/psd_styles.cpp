/*
 * Reads the named character and paragraph style sheets out of a type layer's TySh block, and
 * writes a document's text styles back into such a block. Both directions parse the block into its
 * record and the engine data tree held inside it; the reader resolves sheets over the normal
 * sheet, while the writer edits the tree and puts it back into the record before serialising.
 * Sheets, fonts and runs refer to each other by array position, so array order carries meaning
 * throughout. The writer therefore rebuilds the sheet and font arrays first and only then links
 * the runs to them.
 */
#include "ostrel/text/psd_styles.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/text/psd.hpp"

namespace ostrel::text::psd_styles {
namespace {

using engine_data::Value;
namespace pd = ::ostrel::psd::descriptor;

// A number as an index: integers, floats truncated toward zero; none when negative or no number.
std::optional<std::size_t> index_of(const Value* v) {
  if (!v) return std::nullopt;
  double n;
  if (const auto* i = v->as_int())
    n = static_cast<double>(*i);
  else if (const auto* f = v->as_float())
    n = std::trunc(*f);
  else
    return std::nullopt;
  // The negated comparison also refuses NaN. Truncation has already happened, so -0.5 arrives as
  // -0.0 and passes as index 0, while -1 is refused.
  if (!(n >= 0) || !std::isfinite(n)) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// The span points into the value's own array, so the tree must outlive it. A null pointer or a
// value that is no array gives an empty span, which lets callers loop without a check.
std::span<const Value> items(const Value* v) {
  if (const auto* a = v ? v->array() : nullptr) return a->items;
  return {};
}

const Value* field(const Value* v, std::string_view key) {
  return v ? v->get(key) : nullptr;
}

// The parsed block and the engine data tree taken from its text descriptor. The two are separate
// copies: a change to root reaches the record only when the writer serialises it back.
struct Tree {
  psd::TySh record;
  Value root;
};

std::optional<Tree> tree_of(ByteSpan block) {
  auto record = psd::parse_tysh(block);
  if (!record) return std::nullopt;
  auto root = psd::engine_data(record->text.descriptor);
  if (!root) return std::nullopt;
  return Tree{std::move(*record), std::move(*root)};
}

// Entries that are no number are dropped without a placeholder, so the result can be shorter than
// the array.
std::vector<double> numbers(const Value* v) {
  std::vector<double> out;
  for (const Value& x : items(v))
    if (const auto n = x.as_f64()) out.push_back(*n);
  return out;
}

std::string editor_text(const Value& root) {
  const Value* t = root.path({"EngineDict", "Editor", "Text"});
  const std::string* s = t ? t->text() : nullptr;
  return s ? *s : std::string();
}

}  // namespace

// Gives one string per element, empty where an element has no name, so a position in the result is
// also the position in the array. Font indices and sheet references depend on that.
std::vector<std::string> names(const Value* array) {
  std::vector<std::string> out;
  if (!array || !array->array()) return out;
  for (const Value& e : array->array()->items) {
    const Value* n = e.dict() ? e.get("Name") : nullptr;
    const std::string* t = n ? n->text() : nullptr;
    out.push_back(t ? *t : std::string());
  }
  return out;
}

// Finds the named sheet a run points to. The normal sheet counts as no reference: with names
// {"Normal", "Title"} and normal 0, Parent 1 gives 1 and Parent 0 gives none.
std::optional<std::size_t> reference(const Value* sheet, std::span<const std::string> sheet_names,
                                     std::size_t normal) {
  if (!sheet || !sheet->dict()) return std::nullopt;
  const auto usable = [&](std::size_t i) -> std::optional<std::size_t> {
    if (i < sheet_names.size() && i != normal) return i;
    return std::nullopt;
  };
  // A usable Parent number decides alone: if it lies past the end of the names the result is none,
  // and Name is not tried. A negative or non-numeric Parent counts as absent and falls through to
  // Name.
  if (const auto parent = index_of(sheet->get("Parent"))) return usable(*parent);
  const Value* n = sheet->get("Name");
  const std::string* name = n ? n->text() : nullptr;
  if (!name) return std::nullopt;
  // The first match wins. If that is the normal sheet the result is none, even when a later sheet
  // has the same name.
  for (std::size_t i = 0; i < sheet_names.size(); ++i)
    if (sheet_names[i] == *name) return usable(i);
  return std::nullopt;
}

// Drops repeated entries of the key as well, and leaves a value that is no dictionary untouched.
void remove_key(Value& value, std::string_view key) {
  if (auto* d = value.dict())
    std::erase_if(d->entries, [&](const engine_data::Entry& e) { return e.key == key; });
}

// Merges defaults into the dictionary under key, one level deep; entries already there win. With
// {A:1} present and defaults {A:2, B:3} the result is {A:1, B:3}. An absent key starts as an empty
// dictionary, but one holding some other kind of value is left alone.
void fill_missing(Value& value, std::string_view key, const Value& defaults) {
  const auto* def = defaults.dict();
  auto* d = value.dict();
  if (!def || !d) return;
  if (!value.get(key)) value.set(key, Value(engine_data::Dict{}));
  // Looked up only after the set above, since adding an entry can move the others in memory.
  Value* target = value.get(key);
  auto* td = target->dict();
  if (!td) return;
  for (const engine_data::Entry& e : def->entries)
    if (!target->get(e.key)) td->entries.push_back(e);
}

bool has_named_sheets(ByteSpan tysh) {
  const auto tree = tree_of(tysh);
  if (!tree) return false;
  const Value* res = tree->root.get("ResourceDict");
  if (!res || !res->dict()) return false;
  // One sheet is just the normal one, so it takes a second in either set to count.
  if (items(res->get("StyleSheetSet")).size() >= 2) return true;
  return items(res->get("ParagraphSheetSet")).size() >= 2;
}

std::optional<PsdStyleSheets> read_style_sheets(ByteSpan tysh, float resolution) {
  const auto tree = tree_of(tysh);
  if (!tree || !tree->root.dict() || tree->root.dict()->entries.empty()) return std::nullopt;
  const Value& root = tree->root;
  const Value* res = root.get("ResourceDict");
  // DocumentResources is consulted only when ResourceDict is absent, not when it is there with
  // another type. In that latter case the sheet lists stay empty, but the runs are still read
  // below.
  if (!res) res = root.get("DocumentResources");
  if (!res) return std::nullopt;
  const bool dict = res->dict() != nullptr;
  const std::vector<std::string> fonts = dict ? names(res->get("FontSet")) : std::vector<std::string>{};
  const std::span<const Value> chars = dict ? items(res->get("StyleSheetSet")) : std::span<const Value>{};
  const std::span<const Value> paras = dict ? items(res->get("ParagraphSheetSet")) : std::span<const Value>{};
  const std::size_t t = dict ? index_of(res->get("TheNormalStyleSheet")).value_or(0) : 0;
  const std::size_t m = dict ? index_of(res->get("TheNormalParagraphSheet")).value_or(0) : 0;
  const float scale = psd::unit_scale(resolution);
  const Value empty;
  // A normal index past the end leaves this null, and the sheets below are then resolved without a
  // base.
  const Value* normal_data = t < chars.size() && chars[t].dict() ? chars[t].get("StyleSheetData") : nullptr;
  const Value* normal_props = m < paras.size() && paras[m].dict() ? paras[m].get("Properties") : nullptr;
  PsdStyleSheets out;
  out.normal_char = psd::char_style(nullptr, normal_data ? *normal_data : empty, fonts, scale);
  out.normal_para = psd::para_style(nullptr, normal_props ? *normal_props : empty, scale);
  const auto name_of = [](const Value& sheet) {
    const Value* n = sheet.dict() ? sheet.get("Name") : nullptr;
    const std::string* s = n ? n->text() : nullptr;
    return s ? *s : std::string();
  };
  for (std::size_t j = 0; j < chars.size(); ++j) {
    // The normal sheet is returned separately in normal_char. The others keep their position j in
    // the file's array, gaps included, because the run references use the same numbering.
    if (j == t) continue;
    const Value* own = chars[j].dict() ? chars[j].get("StyleSheetData") : nullptr;
    out.char_sheets.push_back(
        CharSheet{j, name_of(chars[j]), psd::char_style(normal_data, own ? *own : empty, fonts, scale)});
  }
  for (std::size_t i = 0; i < paras.size(); ++i) {
    if (i == m) continue;
    const Value& sheet = paras[i];
    const Value* own = sheet.dict() ? sheet.get("Properties") : nullptr;
    ParaSheet p{i, name_of(sheet), psd::para_style(normal_props, own ? *own : empty, scale), std::nullopt};
    // default_char stays unset when the index is missing, out of range or names the normal
    // character sheet.
    if (const auto d = index_of(field(&sheet, "DefaultStyleSheet")); d && *d < chars.size() && *d != t) {
      const Value* data = chars[*d].dict() ? chars[*d].get("StyleSheetData") : nullptr;
      p.default_char = psd::char_style(normal_data, data ? *data : empty, fonts, scale);
    }
    out.para_sheets.push_back(std::move(p));
  }
  const std::vector<std::string> char_names =
      dict ? names(res->get("StyleSheetSet")) : std::vector<std::string>{};
  const std::vector<std::string> para_names =
      dict ? names(res->get("ParagraphSheetSet")) : std::vector<std::string>{};
  if (const Value* runs = root.path({"EngineDict", "StyleRun", "RunArray"}); runs && runs->array()) {
    for (const Value& e : runs->array()->items)
      out.char_run_sheets.push_back(reference(field(&e, "StyleSheet"), char_names, t));
    // Run lengths in the engine data count UTF-16 units, while the result counts bytes of the
    // editor text, so a letter outside ASCII makes the two differ.
    out.char_run_lengths = psd::utf16_to_byte_lengths(
        editor_text(root), numbers(root.path({"EngineDict", "StyleRun", "RunLengthArray"})));
  }
  if (const Value* runs = root.path({"EngineDict", "ParagraphRun", "RunArray"}); runs && runs->array())
    for (const Value& e : runs->array()->items)
      out.para_run_sheets.push_back(reference(field(&e, "ParagraphSheet"), para_names, m));
  return out;
}

// Rebuilds the sheet and font arrays in both resource dictionaries, relinks the character and
// paragraph runs, then serialises the record. Gives none only when the block or its engine data
// can't be parsed.
std::optional<Bytes> write_style_sheets(ByteSpan tysh, const doc::TextLayer& layer,
                                        const doc::text_styles::TextStyles& styles, float resolution) {
  auto tree = tree_of(tysh);
  if (!tree) return std::nullopt;
  Value& root = tree->root;
  const float scale = psd::unit_scale(resolution);
  for (const char* key : {"ResourceDict", "DocumentResources"}) {
    Value* res = root.get(key);
    if (!res || !res->dict()) continue;
    std::vector<std::string> fonts = names(res->get("FontSet"));
    const std::size_t j = index_of(res->get("TheNormalStyleSheet")).value_or(0);
    const std::size_t k = index_of(res->get("TheNormalParagraphSheet")).value_or(0);
    // Returns a copy, because the array it comes from is replaced further down. An index out of
    // range falls back to the first sheet.
    const auto normal = [](const Value* set, std::size_t at) -> std::optional<Value> {
      const std::span<const Value> list = items(set);
      if (list.empty()) return std::nullopt;
      return list[at < list.size() ? at : 0];
    };
    engine_data::Array char_sheets, para_sheets;
    if (auto n = normal(res->get("StyleSheetSet"), j)) char_sheets.items.push_back(std::move(*n));
    for (const auto& def : styles.character) {
      const doc::text::CharStyle attrs = styles.resolve_char(std::nullopt, def.id, "Inter");
      const std::string ps = psd::postscript_for(attrs);
      auto at = std::find(fonts.begin(), fonts.end(), ps);
      // New fonts go at the end, so the indices already stored in run data keep their meaning. The
      // iterator returned by insert is used because growing the vector invalidates the old one.
      if (at == fonts.end()) at = fonts.insert(fonts.end(), ps);
      Value sheet;
      sheet.set("Name", Value::string(def.name));
      sheet.set("Parent", Value::integer(0));
      sheet.set("StyleSheetData",
                psd::style_sheet_data(attrs, static_cast<std::uint32_t>(at - fonts.begin()), scale));
      char_sheets.items.push_back(std::move(sheet));
    }
    if (auto n = normal(res->get("ParagraphSheetSet"), k)) para_sheets.items.push_back(std::move(*n));
    for (const auto& def : styles.paragraph) {
      Value sheet;
      sheet.set("Name", Value::string(def.name));
      sheet.set("DefaultStyleSheet", Value::integer(0));
      sheet.set("Parent", Value::integer(0));
      sheet.set("Properties", psd::paragraph_properties(styles.resolve_para(def.id), scale));
      para_sheets.items.push_back(std::move(sheet));
    }
    res->set("StyleSheetSet", Value(std::move(char_sheets)));
    res->set("ParagraphSheetSet", Value(std::move(para_sheets)));
    // The normal sheet was moved to the front, so an old index such as 2 would now select a named
    // style.
    res->set("TheNormalStyleSheet", Value::integer(0));
    res->set("TheNormalParagraphSheet", Value::integer(0));
    engine_data::Array font_set;
    for (const std::string& f : fonts) font_set.items.push_back(psd::font_entry(f));
    res->set("FontSet", Value(std::move(font_set)));
  }

  // Read again after the loop so that the list includes the fonts just appended; the run data
  // below takes its font indices from it.
  std::vector<std::string> fonts;
  if (const Value* r = root.get("ResourceDict"); r && r->get("FontSet"))
    fonts = names(r->get("FontSet"));
  else if (const Value* d = root.get("DocumentResources"))
    fonts = names(d->get("FontSet"));
  // Sheet number of a style definition: slot 0 is the normal sheet, so the definition at i has
  // number i + 1. An unknown id gives none.
  const auto position = [](const auto& defs, std::optional<std::uint32_t> id) -> std::optional<std::int64_t> {
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i < defs.size(); ++i)
      if (defs[i].id == *id) return static_cast<std::int64_t>(i + 1);
    return std::nullopt;
  };

  const std::vector<doc::text::TextRun> char_runs = layer.char_runs();
  const std::vector<std::uint64_t> lengths = psd::utf16_to_byte_lengths(
      editor_text(root), numbers(root.path({"EngineDict", "StyleRun", "RunLengthArray"})));
  if (Value* dict = root.get("EngineDict"))
    if (Value* style_run = dict->get("StyleRun"))
      if (Value* runs = style_run->get("RunArray"); runs && runs->array()) {
        std::uint64_t start = 0;
        std::size_t n = 0;
        for (Value& e : runs->array()->items) {
          const std::uint64_t first = start;
          if (n < lengths.size()) start += lengths[n];
          ++n;
          Value* sheet = e.dict() ? e.get("StyleSheet") : nullptr;
          if (!sheet) continue;
          remove_key(*sheet, "Parent");
          // Name has to go along with Parent, since reference() falls back to it and would still
          // find the old sheet.
          remove_key(*sheet, "Name");
          if (char_runs.empty()) continue;
          std::size_t at = char_runs.size() - 1;
          std::uint64_t pos = 0;
          // Finds the layer run that holds the first byte of this engine run. With layer runs of 5
          // and 3 bytes, a start of 5 fails 5 < 5 and passes 5 < 8, giving the second. A start
          // past the end keeps the last run, preset above.
          for (std::size_t r = 0; r < char_runs.size(); ++r) {
            if (first < pos + char_runs[r].len) {
              at = r;
              break;
            }
            pos += char_runs[r].len;
          }
          const doc::text::CharStyle& style = char_runs[at].style;
          if (const auto p = position(styles.character, style.style_sheet))
            sheet->set("Parent", Value::integer(*p));
          const std::string ps = psd::postscript_for(style);
          const auto f = std::find(fonts.begin(), fonts.end(), ps);
          const auto font = f == fonts.end() ? 0u : static_cast<std::uint32_t>(f - fonts.begin());
          fill_missing(*sheet, "StyleSheetData", psd::style_sheet_data(style, font, scale));
        }
      }
  const std::vector<doc::text::ParagraphRun> para_runs = layer.paragraph_runs();
  if (Value* dict = root.get("EngineDict"))
    if (Value* para_run = dict->get("ParagraphRun"))
      if (Value* runs = para_run->get("RunArray"); runs && runs->array())
        for (std::size_t i = 0; i < runs->array()->items.size(); ++i) {
          Value& e = runs->array()->items[i];
          Value* sheet = e.dict() ? e.get("ParagraphSheet") : nullptr;
          if (!sheet) continue;
          remove_key(*sheet, "Parent");
          remove_key(*sheet, "Name");
          if (i >= para_runs.size()) continue;
          const auto id = para_runs[i].style.style_sheet;
          const auto p = position(styles.paragraph, id);
          // Without a named style the run's Properties stay as they were; with one, only the
          // missing entries are filled, from the resolved sheet.
          if (!p) continue;
          sheet->set("Parent", Value::integer(*p));
          fill_missing(*sheet, "Properties", psd::paragraph_properties(styles.resolve_para(id), scale));
        }

  pd::Descriptor& text = tree->record.text.descriptor;
  for (pd::Item& it : text.items)
    if (it.key.bytes == "EngineData") {
      // This is where the edits to root enter the record; without it the block would be written
      // with its old engine data.
      it.value = pd::val::RawData{engine_data::write(root)};
      break;
    }
  return psd::write_tysh(tree->record);
}

}  // namespace ostrel::text::psd_styles
