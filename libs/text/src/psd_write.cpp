// A Photoshop type block from a text layer, over the block it was read from when there is one, so
// that keys the text model does not know survive.

#include <algorithm>
#include <cmath>

#include "ostrel/base/saturating.hpp"
#include "ostrel/text/psd.hpp"

namespace ostrel::text::psd {
namespace {

using engine_data::Value;
namespace tx = doc::text;

// Gives the byte length and the UTF-16 length of the character starting at `at`, which must lie
// inside the text. The lead byte alone decides: C3 (é) gives {2, 1}, F0 (an emoji) gives {4, 2}. A
// stray continuation byte counts as one byte and one unit, so a walk still moves on.
std::pair<std::size_t, std::size_t> utf8_char(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text shrinks to the bytes left, so no walk steps past the
  // end.
  n = std::min(n, text.size() - at);
  return {n, n == 4 ? 2 : 1};
}

// Rounds halves away from zero (12.5 gives 13) and holds the result to ±10000. NaN and infinities
// give 0, and the saturating cast keeps a huge finite kern from overflowing before the clamp sees
// it.
std::int64_t kern_of(const tx::CharStyle& s) {
  if (!std::isfinite(s.kern)) return 0;
  return std::clamp<std::int64_t>(base::saturating_cast<std::int64_t>(std::round(static_cast<double>(s.kern))), -10000,
                                  10000);
}

Value array_of(std::vector<Value> items) { return Value(engine_data::Array{std::move(items)}); }

Value float_pair(double a, double b) { return array_of({Value::real(a), Value::real(b)}); }

// A copy of the entry's value when it is there, else an empty dictionary.
Value child_or_new(const Value& parent, std::string_view key) {
  const Value* v = parent.get(key);
  return v ? *v : Value();
}

// Adds a default without touching a value the template already holds; a value that is not a
// dictionary is left as it is.
void set_if_missing(Value& dict, std::string_view key, Value value) {
  if (dict.dict() && !dict.get(key)) dict.set(key, std::move(value));
}

// "ab\ncd" becomes "ab\rcd\r" and empty text becomes a lone "\r". The replacement is byte for
// byte, so offsets into the layer's text hold here too, with one more byte at the end.
std::string editor_text(const std::string& text) {
  std::string s = text;
  std::replace(s.begin(), s.end(), '\n', '\r');
  s.push_back('\r');
  return s;
}

// Built from the layer alone, from the inside out, since each finished part is moved into its
// parent. The shape flag goes into Photoshop, Base and the child, so a change to it has to reach
// all three.
Value rendered(const doc::TextLayer& layer) {
  const std::int64_t o = layer.orientation == tx::Orientation::Vertical ? 1 : 0;
  const tx::TextShape::Box* box = layer.shape.as_box();
  const std::int64_t b = box ? 1 : 0;
  Value photoshop;
  photoshop.set("ShapeType", Value::integer(b));
  if (box) {
    // These are edges, not sizes: x 10 with width 30 writes 10 and 40.
    photoshop.set("BoxBounds", array_of({Value::real(box->x), Value::real(box->y), Value::real(box->x + box->width),
                                         Value::real(box->y + box->height)}));
  } else {
    photoshop.set("PointBase", float_pair(0.0, 0.0));
  }
  Value base;
  base.set("ShapeType", Value::integer(b));
  base.set("TransformPoint0", float_pair(1.0, 0.0));
  base.set("TransformPoint1", float_pair(0.0, 1.0));
  base.set("TransformPoint2", float_pair(0.0, 0.0));
  photoshop.set("Base", std::move(base));
  Value cookie;
  cookie.set("Photoshop", std::move(photoshop));
  Value lines;
  // Vertical text writes 2 here but 1 as the Procession below.
  lines.set("WritingDirection", Value::integer(2 * o));
  lines.set("Children", array_of({}));
  Value child;
  child.set("ShapeType", Value::integer(b));
  child.set("Procession", Value::integer(o));
  child.set("Lines", std::move(lines));
  child.set("Cookie", std::move(cookie));
  Value shapes;
  shapes.set("WritingDirection", Value::integer(2 * o));
  shapes.set("Children", array_of({std::move(child)}));
  Value out;
  out.set("Version", Value::integer(1));
  out.set("Shapes", std::move(shapes));
  return out;
}

// FontSet is replaced outright because the style runs refer to fonts by their position in this
// very list. The sheets and their default indices are only added where they are missing.
void complete_resources(Value& res, const Value& font_set, const tx::CharStyle& first, float scale) {
  if (!res.dict()) return;
  res.set("FontSet", font_set);
  if (!res.get("StyleSheetSet")) {
    Value sheet;
    sheet.set("Name", Value::string("Normal RGB"));
    sheet.set("StyleSheetData", style_sheet_data(first, 0, scale));
    res.set("StyleSheetSet", array_of({std::move(sheet)}));
  }
  if (!res.get("ParagraphSheetSet")) {
    Value sheet;
    sheet.set("Name", Value::string("Normal RGB"));
    sheet.set("DefaultStyleSheet", Value::integer(0));
    sheet.set("Properties", paragraph_properties(tx::ParagraphStyle{}, scale));
    res.set("ParagraphSheetSet", array_of({std::move(sheet)}));
  }
  set_if_missing(res, "TheNormalStyleSheet", Value::integer(0));
  set_if_missing(res, "TheNormalParagraphSheet", Value::integer(0));
}

// The item with the key gets the value in place, else it is appended.
void set_item(pd::Descriptor& d, std::string_view key, pd::Value value) {
  for (pd::Item& item : d.items)
    if (item.key.matches(key)) {
      // Replacing in place keeps the order of the items; only the first match is changed.
      item.value = std::move(value);
      return;
    }
  d.items.push_back(pd::Item{pd::Id::make(key), std::move(value)});
}

// Counts only an id stored as a string with exactly these bytes, not one stored as a
// four-character code.
bool has_string_item(const pd::Descriptor& d, std::string_view key) {
  return std::any_of(d.items.begin(), d.items.end(), [&](const pd::Item& i) {
    return i.key.kind == pd::Id::Kind::String && i.key.bytes == key;
  });
}

// Takes the edges in the order left, top, right, bottom. The space in "Top " pads that key to four
// characters.
pd::Value rect_descriptor(std::string_view cls, const std::array<float, 4>& r) {
  pd::Descriptor d;
  d.class_id = pd::Id::string(cls);
  const pd::Code4 pnt{'#', 'P', 'n', 't'};
  d = std::move(d)
          .with("Left", pd::val::UnitFloat{pnt, r[0]})
          .with("Top ", pd::val::UnitFloat{pnt, r[1]})
          .with("Rght", pd::val::UnitFloat{pnt, r[2]})
          .with("Btom", pd::val::UnitFloat{pnt, r[3]});
  return pd::val::Object{std::move(d)};
}

std::string_view antialias_id(tx::AntiAlias a) {
  switch (a) {
    case tx::AntiAlias::None: return "Anno";
    case tx::AntiAlias::Sharp: return "antiAliasSharp";
    case tx::AntiAlias::Crisp: return "AnCr";
    case tx::AntiAlias::Strong: return "AnSt";
    case tx::AntiAlias::Smooth: return "AnSm";
    case tx::AntiAlias::Windows: return "antiAliasPlatformGray";
    case tx::AntiAlias::WindowsLcd: return "antiAliasPlatformLCD";
  }
  return "AnSm";
}

// Coarser than antialias_id: Smooth, Windows and WindowsLcd all give 3, so only the descriptor's
// AntA item tells them apart.
std::int64_t antialias_number(tx::AntiAlias a) {
  switch (a) {
    case tx::AntiAlias::None: return 0;
    case tx::AntiAlias::Crisp: return 1;
    case tx::AntiAlias::Strong: return 2;
    case tx::AntiAlias::Sharp: return 4;
    default: return 3;
  }
}

}  // namespace

// Works on a copy of the template, or on an empty tree when it is null or not a dictionary. Runs
// are measured first, then fonts are collected while the styles are written, and the resources
// come last because they need the finished font list.
Value build_engine_data(const doc::TextLayer& layer, const Value* templ, float resolution) {
  Value root;
  if (templ && templ->dict()) {
    root = *templ;
  } else {
    root.set("EngineDict", Value());
    root.set("ResourceDict", Value());
  }
  // A template may lack this entry or hold something else there; the dereference further down
  // relies on a dictionary being present.
  if (!root.get("EngineDict") || !root.get("EngineDict")->dict()) root.set("EngineDict", Value());
  const float scale = unit_scale(resolution);
  const std::vector<tx::TextRun> c = layer.char_runs();
  const std::vector<tx::ParagraphRun> q = layer.paragraph_runs();
  const std::string editor = editor_text(layer.text);

  // Template fonts come first and keep their positions; fonts the layer adds go after them. With
  // two fonts in the template, a new one gets index 2.
  std::vector<std::string> fonts;
  if (const Value* set = root.path({"ResourceDict", "FontSet"}); set && set->array())
    for (const Value& e : set->array()->items) {
      const Value* n = e.get("Name");
      // An entry without a name still takes a slot, otherwise the indices of the fonts after it
      // would shift.
      fonts.push_back(n && n->text() ? *n->text() : std::string());
    }

  // Style entries, walking the characters of the editor text.
  struct Entry {
    // Index into `c`; several entries can share one run when the kerning changes within it.
    std::size_t run;
    bool automatic;
    std::int64_t kern;
    // Counted in UTF-16 units, while the run lengths in `c` are compared with byte offsets.
    std::int64_t len;
  };
  std::vector<Entry> entries;
  if (!c.empty()) {
    std::size_t run = 0;
    std::uint64_t run_end = c[0].len;
    std::int64_t k1 = 0, k2 = 0;  // K(c - 1), K(c - 2)
    bool off2 = false, off1 = false;
    std::size_t index = 0;
    for (std::size_t at = 0; at < editor.size(); ++index) {
      const auto [bytes, units] = utf8_char(editor, at);
      while (run + 1 < c.size() && at >= run_end) run_end += c[++run].len;
      // The loop above has skipped runs of zero length and stops at the last run, which therefore
      // also styles the closing return that no run counts.
      const tx::CharStyle& s = c[run].style;
      const std::int64_t k = kern_of(s);
      const bool off = s.kerning == tx::Kerning::Off;
      if (index == 0) {
        entries.push_back(Entry{run, true, 0, static_cast<std::int64_t>(units)});
      } else {
        bool automatic = true;
        // A character is written with the kern of the one before it, so a kern of 50 on the first
        // character lands on the second.
        std::int64_t kern = k1;
        if (index == 1) {
          automatic = k1 == 0;
        } else {
          // From the third character on, the flag looks two back. It is cleared when that
          // character has kerning off and kern 0, or when the previous kern is nonzero and the one
          // two back has kerning off or a nonzero kern. Kerns 50, 50 make the third character
          // manual with 50; kerns 0, 50 with kerning on leave it automatic with 50.
          automatic = !((off2 && k2 == 0) || (k1 != 0 && (off2 || k2 != 0)));
        }
        Entry& last = entries.back();
        // Equal neighbours merge: "Hi" in one run, without kern and with kerning on, ends as a
        // single entry of length 3, closing return included.
        if (last.run == run && last.automatic == automatic && last.kern == kern) {
          last.len += static_cast<std::int64_t>(units);
        } else {
          entries.push_back(Entry{run, automatic, kern, static_cast<std::int64_t>(units)});
        }
      }
      // The older pair must be taken over before the newer one is overwritten.
      k2 = k1;
      off2 = off1;
      k1 = k;
      off1 = off;
      at += bytes;
    }
  }

  std::vector<Value> style_array, style_lengths;
  for (const Entry& e : entries) {
    const tx::CharStyle& s = c[e.run].style;
    const std::string ps = postscript_for(s);
    auto it = std::find(fonts.begin(), fonts.end(), ps);
    // The insertion may move the vector's storage, so the iterator is taken afresh before the
    // index is computed from it.
    if (it == fonts.end()) it = fonts.insert(fonts.end(), ps);
    Value d = style_sheet_data(s, static_cast<std::uint32_t>(it - fonts.begin()), scale);
    // Both values come from the entry, not the style, because they depend on the neighbouring
    // characters.
    d.set("AutoKerning", Value::boolean(e.automatic));
    d.set("Kerning", Value::integer(e.kern));
    Value sheet;
    sheet.set("StyleSheetData", std::move(d));
    Value element;
    element.set("StyleSheet", std::move(sheet));
    style_array.push_back(std::move(element));
    style_lengths.push_back(Value::integer(e.len));
  }

  std::vector<Value> para_array, para_lengths;
  std::uint64_t t = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    // `t` and `end` are byte offsets into the layer's text. A run reaching past the text is cut at
    // its end, and runs after that get no units from it.
    const std::uint64_t end = std::min<std::uint64_t>(layer.text.size(), t + q[i].len);
    std::int64_t units = 0;
    for (std::size_t at = t; at < end;) {
      const auto [bytes, u] = utf8_char(layer.text, at);
      units += static_cast<std::int64_t>(u);
      at += bytes;
    }
    // The last paragraph owns the return that editor_text appends. For "ab\ncd" with runs of 3 and
    // 2 bytes the lengths are 3 and 3, matching the 6 units of the editor text.
    if (i + 1 == q.size()) units += 1;
    t = end;
    Value sheet;
    sheet.set("DefaultStyleSheet", Value::integer(0));
    sheet.set("Properties", paragraph_properties(q[i].style, scale));
    Value element;
    element.set("ParagraphSheet", std::move(sheet));
    para_array.push_back(std::move(element));
    para_lengths.push_back(Value::integer(units));
  }

  std::vector<Value> font_items;
  for (const std::string& f : fonts) font_items.push_back(font_entry(f));
  // Must wait until the style loop is done, as that loop can still append fonts.
  const Value font_set = array_of(std::move(font_items));

  Value& dict = *root.get("EngineDict");
  // The entry is copied, changed and put back, so its other keys stay; the two run dictionaries
  // below are handled the same way.
  Value editor_dict = child_or_new(dict, "Editor");
  editor_dict.set("Text", Value::string(editor));
  dict.set("Editor", std::move(editor_dict));
  Value para_run = child_or_new(dict, "ParagraphRun");
  para_run.set("RunArray", array_of(std::move(para_array)));
  para_run.set("RunLengthArray", array_of(std::move(para_lengths)));
  set_if_missing(para_run, "IsJoinable", Value::integer(1));
  dict.set("ParagraphRun", std::move(para_run));
  Value style_run = child_or_new(dict, "StyleRun");
  style_run.set("RunArray", array_of(std::move(style_array)));
  style_run.set("RunLengthArray", array_of(std::move(style_lengths)));
  set_if_missing(style_run, "IsJoinable", Value::integer(2));
  dict.set("StyleRun", std::move(style_run));
  dict.set("AntiAlias", Value::integer(antialias_number(layer.antialias)));
  set_if_missing(dict, "UseFractionalGlyphWidths", Value::boolean(true));
  // Replaced whole, not merged with the template's entry.
  dict.set("Rendered", rendered(layer));

  // A layer without character runs falls back to the default style for the default sheet.
  const tx::CharStyle first = c.empty() ? tx::CharStyle{} : c.front().style;
  // Completed before the step below, which copies it when DocumentResources is absent.
  if (Value* res = root.get("ResourceDict")) complete_resources(*res, font_set, first, scale);
  if (Value* res = root.get("DocumentResources")) {
    complete_resources(*res, font_set, first, scale);
  } else {
    const Value* res_dict = root.get("ResourceDict");
    root.set("DocumentResources", res_dict ? *res_dict : Value());
  }
  return root;
}

// Without a raw block, or when parsing it yields nothing, the descriptor and the engine data are
// built from scratch. `tree` outlives the call that takes a pointer into it.
Bytes build_tysh(const doc::TextLayer& layer, std::optional<std::array<float, 4>> bounds, float resolution) {
  std::optional<TySh> templ;
  if (layer.psd_raw) templ = parse_tysh(*layer.psd_raw);
  std::optional<Value> tree;
  if (templ) tree = engine_data(templ->text.descriptor);
  const Value ed = build_engine_data(layer, tree ? &*tree : nullptr, resolution);

  pd::Descriptor d;
  if (templ) {
    d = templ->text.descriptor;
  } else {
    d.class_id = pd::Id::code("TxLr");
  }
  // Unlike the editor text, this gets no closing return.
  std::string plain = layer.text;
  std::replace(plain.begin(), plain.end(), '\n', '\r');
  set_item(d, "Txt ", pd::val::Text{pd::UnicodeString::new_nul(plain)});
  // A gridding setting already in the block is kept, while orientation and antialiasing below are
  // overwritten from the layer.
  if (!has_string_item(d, "textGridding"))
    set_item(d, "textGridding", pd::val::Enumerated{pd::Id::string("textGridding"), pd::Id::code("None")});
  set_item(d, "Ornt",
           pd::val::Enumerated{pd::Id::code("Ornt"),
                               pd::Id::code(layer.orientation == tx::Orientation::Vertical ? "Vrtc" : "Hrzn")});
  set_item(d, "AntA", pd::val::Enumerated{pd::Id::code("Annt"), pd::Id::make(antialias_id(layer.antialias))});
  // The box wins over the bounds passed in; with neither, the rectangle stays all zeros.
  std::array<float, 4> rect{0, 0, 0, 0};
  if (const auto* box = layer.shape.as_box()) {
    rect = {box->x, box->y, box->x + box->width, box->y + box->height};
  } else if (bounds) {
    rect = *bounds;
  }
  // Point text laid out nowhere keeps the bounds its block holds: its layout has not changed.
  if (layer.shape.as_box() || bounds || !templ) {
    set_item(d, "bounds", rect_descriptor("bounds", rect));
    set_item(d, "boundingBox", rect_descriptor("boundingBox", rect));
  }
  if (!has_string_item(d, "TextIndex")) set_item(d, "TextIndex", pd::val::Integer{0});
  set_item(d, "EngineData", pd::val::RawData{engine_data::write(ed)});

  TySh out;
  // Taken from the layer even when there is a template, so a moved layer does not fall back to its
  // old place.
  out.transform = layer.transform.m;
  out.text.descriptor = std::move(d);
  bool warped = false;
  if (layer.warp) {
    const tx::TextWarp& w = *layer.warp;
    pd::Descriptor wd;
    wd.class_id = pd::Id::string("warp");
    wd = std::move(wd)
             .with("warpStyle", pd::val::Enumerated{pd::Id::string("warpStyle"), pd::Id::make(w.style)})
             .with("warpValue", pd::val::Double{w.value})
             .with("warpPerspective", pd::val::Double{w.horizontal_distortion})
             .with("warpPerspectiveOther", pd::val::Double{w.vertical_distortion})
             .with("warpRotate",
                   pd::val::Enumerated{pd::Id::code("Ornt"), pd::Id::code(w.horizontal ? "Hrzn" : "Vrtc")});
    // A warp whose style is warpNone is still written, but counts as unwarped, so the block's own
    // bounds are not set from it.
    warped = w.style != "warpNone";
    out.warp = pd::VersionedDescriptor{16, std::move(wd)};
  } else if (templ && templ->warp && enum_value(templ->warp->descriptor.items, "warpStyle") == "warpNone") {
    // The layer has no warp here, so the old descriptor is reused only if it says warpNone;
    // copying any other style would bring back a warp the layer no longer has.
    out.warp = templ->warp;
  }
  if (warped) out.bounds = rect;
  return write_tysh(out);
}

}  // namespace ostrel::text::psd
