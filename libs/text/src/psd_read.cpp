// A text layer from a Photoshop type block.

#include <algorithm>
#include <cmath>

#include "ostrel/base/saturating.hpp"
#include "ostrel/text/psd.hpp"
#include "text_words.hpp"

namespace ostrel::text::psd {
namespace {

using engine_data::Value;
namespace tx = doc::text;

// Turns a type block into a TextLayer with its text, runs, kerning, shape, warp and transform.
// text_layer_from_tysh drives the work: it settles the text first, because apply_engine_data
// measures run lengths against layer.text, and then rebuild_kerning recuts the character runs from
// the records that apply_engine_data collected. The small readers accept null and give back an
// empty result, so lookups can be chained without tests in between. Where the descriptor and the
// engine data both state the text, orientation or antialiasing, the descriptor wins.
std::optional<std::int64_t> whole_number(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->as_int()) return *i;
  // NaN and infinity give no number, and a huge finite value saturates instead of overflowing the
  // integer.
  if (const auto* f = v->as_float(); f && std::isfinite(*f)) return base::saturating_cast<std::int64_t>(*f);
  return std::nullopt;
}

// The span views the array's own storage, so the value must outlive it.
std::span<const Value> items_of(const Value* v) {
  if (v) {
    if (const auto* a = v->array()) return a->items;
  }
  return {};
}

// Elements that are not numbers are left out, so the result can be shorter than the array.
std::vector<double> numbers_of(const Value* v) {
  std::vector<double> out;
  for (const Value& e : items_of(v))
    if (const auto d = e.as_f64()) out.push_back(*d);
  return out;
}

// Returns a pointer into the set, or null when the index is missing, negative or past the end.
const Value* element_at(std::span<const Value> set, const Value* index) {
  const auto i = whole_number(index);
  if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= set.size()) return nullptr;
  return &set[static_cast<std::size_t>(*i)];
}

const Value* key_of(const Value* v, std::string_view key) { return v ? v->get(key) : nullptr; }

// present tells an empty text from a missing one, which the returned string alone cannot do. The
// caller falls back to the engine data's text only when it is false.
std::string descriptor_text(const pd::Value* v, bool& present) {
  present = false;
  if (!v) return {};
  const auto* t = v->as<pd::val::Text>();
  if (!t) return {};
  present = true;
  std::string s = t->s.to_string_lossy();
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// One byte replaces one byte, so run lengths measured on the text before the change still hold
// after it.
void cr_to_lf(std::string& s) { std::replace(s.begin(), s.end(), '\r', '\n'); }

// The unit of a UnitFloat is ignored, and a non-finite number counts as missing.
std::optional<double> desc_number(const pd::Value* v) {
  if (!v) return std::nullopt;
  if (const auto* d = v->as<pd::val::Double>()) return std::isfinite(d->v) ? std::optional(d->v) : std::nullopt;
  if (const auto* u = v->as<pd::val::UnitFloat>()) return std::isfinite(u->v) ? std::optional(u->v) : std::nullopt;
  if (const auto* i = v->as<pd::val::Integer>()) return static_cast<double>(i->v);
  return std::nullopt;
}

// An id may be a four-character code or a long name. Unknown ones give Smooth.
tx::AntiAlias antialias_from_id(std::string_view id) {
  if (id == "Anno" || id == "antiAliasNone") return tx::AntiAlias::None;
  if (id == "AnSh" || id == "antiAliasSharp") return tx::AntiAlias::Sharp;
  if (id == "AnCr" || id == "antiAliasCrisp") return tx::AntiAlias::Crisp;
  if (id == "AnSt" || id == "antiAliasStrong") return tx::AntiAlias::Strong;
  if (id == "antiAliasPlatformGray") return tx::AntiAlias::Windows;
  if (id == "antiAliasPlatformLCD") return tx::AntiAlias::WindowsLcd;
  return tx::AntiAlias::Smooth;
}

// Kerning of one style run as the engine data states it, before it is moved to the neighbouring
// character. len counts bytes of layer.text, and a kern of 0 means that no explicit kerning is
// set.
struct KernRecord {
  std::uint64_t len = 0;
  bool automatic = true;
  float kern = 0;
};

// Photoshop keeps a pair's kerning on the character after it, the model on the one before.
void rebuild_kerning(doc::TextLayer& layer, const std::vector<KernRecord>& records) {
  const std::vector<tx::TextRun> c = layer.char_runs();
  const std::string& text = layer.text;
  if (text.empty() || c.empty()) {
    layer.runs = c;
    return;
  }
  // Byte offset at which each character starts. Kerning moves by whole characters, so multi-byte
  // ones must not be counted by bytes.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); at += char_at(text, at).first) starts.push_back(at);
  const std::size_t n = starts.size();
  std::vector<float> kern(n, 0.0f);
  std::vector<std::uint8_t> off(n, 0);
  std::size_t r = 0;
  std::uint64_t r_start = 0;
  // Looks up the record covering each character and stores its kern one character earlier. For
  // "AVA" with one record per letter and kerns 0, -50, 0, step k = 1 sets kern[0] to -50 and turns
  // automatic kerning off there.
  for (std::size_t k = 0; k <= n && !records.empty(); ++k) {
    const std::uint64_t start = k < n ? starts[k] : text.size();
    while (r < records.size() && r_start + records[r].len <= start) r_start += records[r++].len;
    // The records ended before the text did, so the remaining characters keep zero kern and
    // automatic kerning.
    if (r >= records.size()) break;
    const KernRecord& rec = records[r];
    if (rec.kern != 0 && k >= 1) {
      kern[k - 1] = rec.kern;
      off[k - 1] = 1;
    }
    if (!rec.automatic && k >= 2) off[k - 2] = 1;
  }
  // Builds the runs again one character at a time, splitting where kerning changes and joining
  // equal neighbours. Each character's bytes are added once, so the lengths sum to text.size().
  std::vector<tx::TextRun> out;
  std::size_t run = 0, last_run = SIZE_MAX;
  // Byte offset where c[run] ends. The last run is never left, so text beyond the summed lengths
  // takes its style.
  std::uint64_t run_end = c[0].len;
  for (std::size_t k = 0; k < n; ++k) {
    while (run + 1 < c.size() && starts[k] >= run_end) run_end += c[++run].len;
    const tx::CharStyle& base = c[run].style;
    const std::size_t bytes = (k + 1 < n ? starts[k + 1] : text.size()) - starts[k];
    const tx::Kerning mode = off[k] ? tx::Kerning::Off : tx::Kerning::Metrics;
    if (!out.empty() && out.back().style.kern == kern[k] && out.back().style.kerning == mode) {
      // Characters from the same source run share a style, so the full comparison is needed only
      // when the run has changed.
      bool same = last_run == run;
      if (!same) {
        // The kerning of the last output run already matches this character's. Overwriting both
        // kerning fields with the source's makes the comparison cover just the rest of the style.
        tx::CharStyle probe = out.back().style;
        probe.kern = base.kern;
        probe.kerning = base.kerning;
        same = probe == base;
      }
      if (same) {
        out.back().len += bytes;
        last_run = run;
        continue;
      }
    }
    tx::CharStyle style = base;
    style.kern = kern[k];
    style.kerning = mode;
    out.push_back(tx::TextRun{bytes, std::move(style)});
    last_run = run;
  }
  layer.runs = std::move(out);
}

// Needs the final layer.text, since run lengths are converted against it. Appends one record to
// kerning for each character run, in the same order, for rebuild_kerning to use.
void apply_engine_data(doc::TextLayer& layer, const Value& root, bool has_ornt, float scale,
                       std::vector<KernRecord>& kerning) {
  // The writing direction counts only when the descriptor had no orientation. A missing number
  // compares unequal to 2.0 and changes nothing.
  if (!has_ornt) {
    const Value* wd = root.path({"EngineDict", "Rendered", "Shapes", "WritingDirection"});
    if (wd && wd->as_f64() == 2.0) layer.orientation = tx::Orientation::Vertical;
  }
  const engine_data::Dict* rd = root.dict();
  // Returns before the paragraphs and runs are cleared, so an empty tree leaves them as they were.
  if (!rd || rd->entries.empty()) return;

  const Value* resources = root.get("ResourceDict");
  // The second key is tried only when the first is absent. A ResourceDict of the wrong type leaves
  // resources null, and the sets below are then empty.
  if (!resources) resources = root.get("DocumentResources");
  if (resources && !resources->dict()) resources = nullptr;
  std::vector<std::string> fonts;
  for (const Value& e : items_of(key_of(resources, "FontSet"))) {
    const Value* name = e.get("Name");
    // A font without a name still takes a slot, because styles refer to fonts by their position in
    // this list.
    fonts.push_back(name && name->text() ? *name->text() : std::string());
  }
  const std::span<const Value> style_set = items_of(key_of(resources, "StyleSheetSet"));
  const std::span<const Value> para_set = items_of(key_of(resources, "ParagraphSheetSet"));
  const Value* normal_style = element_at(style_set, key_of(resources, "TheNormalStyleSheet"));
  // Without a usable index, the first sheet serves as the normal one.
  if (!normal_style && !style_set.empty()) normal_style = &style_set[0];
  const Value* normal_para = element_at(para_set, key_of(resources, "TheNormalParagraphSheet"));
  if (!normal_para && !para_set.empty()) normal_para = &para_set[0];

  // Paragraphs.
  const Value* para_run = root.path({"EngineDict", "ParagraphRun"});
  std::vector<const Value*> para_sheets;
  for (const Value& e : items_of(key_of(para_run, "RunArray")))
    if (const Value* s = e.get("ParagraphSheet")) para_sheets.push_back(s);
  const std::vector<double> para_lengths = numbers_of(key_of(para_run, "RunLengthArray"));
  const std::vector<std::uint64_t> para_bytes = utf16_to_byte_lengths(layer.text, para_lengths);
  std::vector<Value> para_bases;
  std::vector<const Value*> para_defaults;
  for (const Value* s : para_sheets) {
    const auto at = sheet_index(para_set, *s);
    const Value* set_sheet = at ? &para_set[*at] : nullptr;
    // The sheet from the set comes before the normal sheet. The run's own properties are not
    // merged in here; para_style ranks them above this base.
    para_bases.push_back(merged({key_of(set_sheet, "Properties"), key_of(normal_para, "Properties")}));
    const Value* def = element_at(style_set, s->get("DefaultStyleSheet"));
    if (!def) def = element_at(style_set, key_of(set_sheet, "DefaultStyleSheet"));
    // Null is stored too, so that para_defaults keeps the same indexes as para_sheets.
    para_defaults.push_back(def);
  }
  const Value empty;
  layer.paragraphs.clear();
  // Sheets without a length, and lengths without a sheet, are ignored.
  for (std::size_t i = 0; i < std::min(para_sheets.size(), para_bytes.size()); ++i) {
    const Value* own = para_sheets[i]->get("Properties");
    layer.paragraphs.push_back(tx::ParagraphRun{para_bytes[i], para_style(&para_bases[i], own ? *own : empty, scale)});
  }

  // Character runs.
  const Value* style_run = root.path({"EngineDict", "StyleRun"});
  std::vector<const Value*> style_sheets;
  for (const Value& e : items_of(key_of(style_run, "RunArray")))
    if (const Value* s = e.get("StyleSheet")) style_sheets.push_back(s);
  const std::vector<double> style_lengths = numbers_of(key_of(style_run, "RunLengthArray"));
  const std::vector<std::uint64_t> style_bytes = utf16_to_byte_lengths(layer.text, style_lengths);
  layer.runs.clear();
  // Counts UTF-16 units, not bytes, because it is compared with sums of para_lengths.
  double start = 0;
  const std::size_t count = std::min(style_sheets.size(), style_bytes.size());
  for (std::size_t j = 0; j < count; ++j) {
    const Value* t = style_sheets[j];
    const auto at = sheet_index(style_set, *t);
    const Value* set_sheet = at ? &style_set[*at] : nullptr;
    const Value* para_default = nullptr;
    if (!para_lengths.empty()) {
      // Finds the paragraph in which this run starts, taking the last one if the start lies past
      // them all. With paragraph lengths 6 and 4, a run starting at 6 fails 6 > 6, passes 10 > 6
      // and so belongs to the second.
      std::size_t p = para_lengths.size() - 1;
      double sum = 0;
      for (std::size_t q = 0; q < para_lengths.size(); ++q) {
        sum += para_lengths[q];
        if (sum > start) {
          p = q;
          break;
        }
      }
      if (p < para_defaults.size()) para_default = para_defaults[p];
    }
    // Earlier dictionaries win: the run's sheet from the set, then the default style of its
    // paragraph, then the normal style.
    const Value base = merged({key_of(set_sheet, "StyleSheetData"), key_of(para_default, "StyleSheetData"),
                               key_of(normal_style, "StyleSheetData")});
    const Value* own_ptr = t->get("StyleSheetData");
    const Value& own = own_ptr ? *own_ptr : empty;
    layer.runs.push_back(tx::TextRun{style_bytes[j], char_style(&base, own, fonts, scale)});
    KernRecord rec{style_bytes[j], true, 0};
    const Value* ak = own.dict() && own.get("AutoKerning") ? own.get("AutoKerning") : base.get("AutoKerning");
    // The setting may be a boolean or an integer. Any other type leaves automatic kerning on.
    if (ak) {
      if (const auto* b = ak->as_bool()) rec.automatic = *b;
      if (const auto* i = ak->as_int()) rec.automatic = *i != 0;
    }
    const Value* kv = own.dict() && own.get("Kerning") ? own.get("Kerning") : base.get("Kerning");
    if (kv)
      if (const auto d = kv->as_f64()) rec.kern = static_cast<float>(*d);
    kerning.push_back(rec);
    if (j < style_lengths.size()) start += style_lengths[j];
  }

  // Box text.
  const Value* children = root.path({"EngineDict", "Rendered", "Shapes", "Children"});
  const std::span<const Value> kids = items_of(children);
  if (!kids.empty() && kids[0].dict() && whole_number(kids[0].get("ShapeType")) == 1) {
    const std::vector<double> b = numbers_of(kids[0].path({"Cookie", "Photoshop", "BoxBounds"}));
    if (b.size() == 4) {
      // The bounds hold two corners, while the shape takes one corner and a size: 10, 20, 110, 70
      // becomes 10, 20, 100, 50.
      layer.shape = tx::TextShape::Box{static_cast<float>(b[0]), static_cast<float>(b[1]),
                                       static_cast<float>(b[2] - b[0]), static_cast<float>(b[3] - b[1])};
    }
  }
}

}  // namespace

// Gives one byte length for each UTF-16 length. The position carries over from one to the next, so
// the runs lie end to end. For a two-byte letter followed by an emoji of four bytes and two units,
// lengths 1 and 2 give 2 and 4.
std::vector<std::uint64_t> utf16_to_byte_lengths(std::string_view text, std::span<const double> lengths) {
  std::vector<std::uint64_t> out;
  out.reserve(lengths.size());
  std::size_t pos = 0;
  for (const double l : lengths) {
    // NaN and negative lengths count as zero. They still produce an entry, so results line up with
    // the input.
    std::uint64_t budget = std::isnan(l) || l < 0 ? 0 : base::saturating_cast<std::uint64_t>(l);
    std::uint64_t bytes = 0;
    while (budget > 0 && pos < text.size()) {
      const auto [n, units] = char_at(text, pos);
      bytes += n;
      pos += n;
      // Tested before the subtraction, which would otherwise wrap below zero. With one unit left,
      // a two-unit character is taken whole, so no character is split between runs.
      if (units >= budget) break;
      budget -= units;
    }
    out.push_back(bytes);
  }
  return out;
}

// The first dictionary that has a key decides its value, so callers list the most specific one
// first. Null and non-dictionary arguments are skipped.
Value merged(std::initializer_list<const Value*> dicts) {
  Value out;
  // Relies on a default-constructed Value being a dictionary.
  engine_data::Dict& d = *out.dict();
  for (const Value* v : dicts) {
    if (!v || !v->dict()) continue;
    for (const engine_data::Entry& e : v->dict()->entries) {
      const bool taken = std::any_of(d.entries.begin(), d.entries.end(),
                                     [&](const engine_data::Entry& x) { return x.key == e.key; });
      if (!taken) d.entries.push_back(e);
    }
  }
  return out;
}

// A Parent index within the set is preferred. Otherwise the sheet is matched by name, and the
// first sheet with an equal name wins.
std::optional<std::size_t> sheet_index(std::span<const Value> set, const Value& sheet) {
  if (!sheet.dict()) return std::nullopt;
  if (const auto parent = whole_number(sheet.get("Parent")); parent && *parent >= 0 &&
                                                              static_cast<std::uint64_t>(*parent) < set.size())
    return static_cast<std::size_t>(*parent);
  const Value* name = sheet.get("Name");
  if (!name || !name->text()) return std::nullopt;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (!set[i].dict()) continue;
    const Value* other = set[i].get("Name");
    if (other && other->text() && *other->text() == *name->text()) return i;
  }
  return std::nullopt;
}

// Returns left, top, right and bottom, and needs all four. The first item with the key decides: if
// it is malformed, later items are not tried.
std::optional<std::array<double, 4>> descriptor_rect(std::span<const pd::Item> items, std::string_view key) {
  for (const pd::Item& item : items) {
    if (item.key.kind != pd::Id::Kind::String || item.key.bytes != key) continue;
    const auto* obj = item.value.as<pd::val::Object>();
    if (!obj) return std::nullopt;
    std::array<double, 4> out{};
    // The space in "Top " is part of the four-character key.
    const std::string_view keys[] = {"Left", "Top ", "Rght", "Btom"};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto v = desc_number(obj->d.get(keys[i]));
      if (!v) return std::nullopt;
      out[i] = *v;
    }
    return out;
  }
  return std::nullopt;
}

// Fails only when the block itself does not parse. Without engine data the layer still gets its
// text, transform and warp from the descriptors.
std::optional<doc::TextLayer> text_layer_from_tysh(ByteSpan block, float resolution) {
  const auto record = parse_tysh(block);
  if (!record) return std::nullopt;
  const pd::Descriptor& desc = record->text.descriptor;
  doc::TextLayer layer;
  layer.antialias = tx::AntiAlias::Smooth;
  layer.transform.m = record->transform;

  bool has_text = false;
  const std::string desc_text = descriptor_text(desc.get("Txt "), has_text);

  const auto ornt = enum_value(desc.items, "Ornt");
  if (ornt) layer.orientation = *ornt == "Vrtc" ? tx::Orientation::Vertical : tx::Orientation::Horizontal;

  const auto tree = engine_data(desc);
  if (const auto anta = enum_value(desc.items, "AntA")) {
    // An id that is present but unknown yields Smooth and still keeps the engine data's number
    // from being used.
    layer.antialias = antialias_from_id(*anta);
  } else if (tree) {
    if (const auto a = whole_number(tree->path({"EngineDict", "AntiAlias"}))) {
      // Indexed by the engine data's number, so the order matters: 1 is Crisp and 4 is Sharp.
      // Numbers outside 0 to 4 keep the Smooth set earlier.
      static constexpr tx::AntiAlias kByNumber[] = {tx::AntiAlias::None, tx::AntiAlias::Crisp, tx::AntiAlias::Strong,
                                                    tx::AntiAlias::Smooth, tx::AntiAlias::Sharp};
      if (*a >= 0 && *a <= 4) layer.antialias = kByNumber[*a];
    }
  }

  if (record->warp) {
    const pd::Descriptor& w = record->warp->descriptor;
    const auto style = enum_value(w.items, "warpStyle");
    if (style && *style != "warpNone") {
      auto clamp100 = [&](std::string_view key) {
        // Missing and non-finite numbers become 0 first, so the clamp never sees NaN.
        const double v = desc_number(w.get(key)).value_or(0.0);
        return static_cast<float>(std::clamp(v, -100.0, 100.0));
      };
      tx::TextWarp warp;
      warp.style = *style;
      warp.value = clamp100("warpValue");
      warp.horizontal_distortion = clamp100("warpPerspective");
      warp.vertical_distortion = clamp100("warpPerspectiveOther");
      const auto rotate = enum_value(w.items, "warpRotate");
      warp.horizontal = !(rotate && *rotate == "Vrtc");
      layer.warp = std::move(warp);
    }
  }

  const float scale = unit_scale(resolution);
  if (!tree) {
    layer.text = desc_text;
    cr_to_lf(layer.text);
  } else {
    // Tests for presence, not content: an empty descriptor text still takes precedence over the
    // editor text.
    if (has_text) {
      layer.text = desc_text;
    } else if (const Value* t = tree->path({"EngineDict", "Editor", "Text"}); t && t->text()) {
      layer.text = *t->text();
      // Drops one closing carriage return, and must do so before cr_to_lf turns it into a line
      // feed.
      if (!layer.text.empty() && layer.text.back() == '\r') layer.text.pop_back();
    }
    cr_to_lf(layer.text);
    std::vector<KernRecord> kerning;
    apply_engine_data(layer, *tree, ornt.has_value(), scale, kerning);
    rebuild_kerning(layer, kerning);

    const auto* root = tree->dict();
    if (root && !root->entries.empty()) {
      const Value* children = tree->path({"EngineDict", "Rendered", "Shapes", "Children"});
      const std::span<const Value> kids = items_of(children);
      const Value* base = kids.empty() ? nullptr : kids[0].path({"Cookie", "Photoshop", "PointBase"});
      const std::span<const Value> pb = items_of(base);
      const auto rect = descriptor_rect(desc.items, "boundingBox");
      // The origin is moved only for a point base of exactly 0, 0 with a known bounding box.
      if (pb.size() == 2 && pb[0].as_f64() == 0.0 && pb[1].as_f64() == 0.0 && rect) {
        const auto& m = record->transform;
        const double left = (*rect)[0], top = (*rect)[1];
        const bool finite = std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); }) &&
                            std::isfinite(left) && std::isfinite(top);
        if (finite && std::max(std::fabs(left), std::fabs(top)) > 1024 &&
            std::max(std::fabs(m[4]), std::fabs(m[5])) > 4096) {
          // Maps the box's top left corner through the transform, and keeps the result only if it
          // lies nearer the origin than the old translation. With an identity matrix, left 4900,
          // top 0 and translation -5000, 0, the new translation is -100, 0.
          const double x = m[0] * left + m[2] * top + m[4];
          const double y = m[1] * left + m[3] * top + m[5];
          if (std::max(std::fabs(x), std::fabs(y)) < std::max(std::fabs(m[4]), std::fabs(m[5]))) {
            layer.transform.m[4] = x;
            layer.transform.m[5] = y;
          }
        }
      }
    }
  }
  layer.sync_summary();
  return layer;
}

}  // namespace ostrel::text::psd
