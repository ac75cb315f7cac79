// The document text block 'Txt2': automatic kerning modes, OpenType features and text frames of
// every type layer, keyed by short decimal names.

#include <algorithm>
#include <cmath>

#include "ostrel/base/saturating.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/text/psd.hpp"
#include "text_words.hpp"

namespace ostrel::text::psd {
namespace {

using engine_data::Value;
namespace tx = doc::text;

// Unlike a plain cast, the saturating one copes with floats beyond the 64-bit range. Negative
// numbers come through, so callers that need an index or a length check the sign themselves.
std::optional<std::int64_t> truncated(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->as_int()) return *i;
  if (const auto* f = v->as_float()) return base::saturating_cast<std::int64_t>(*f);
  return std::nullopt;
}

std::int64_t kern_mode(const tx::CharStyle& s) {
  if (s.kerning == tx::Kerning::Off) return 0;
  if (std::isfinite(s.kern) &&
      std::clamp<std::int64_t>(base::saturating_cast<std::int64_t>(std::round(static_cast<double>(s.kern))),
                               -10000, 10000) != 0)
    return 0;
  return s.kerning == tx::Kerning::Optical ? 2 : 1;
}

// Turns layer text into the stored form, with carriage returns for line feeds and one more at the
// end: "a\nb" becomes "a\rb\r" and empty text becomes "\r". Byte offsets within the layer text
// stay the same.
std::string object_text(const std::string& text) {
  std::string s = text;
  std::replace(s.begin(), s.end(), '\n', '\r');
  s.push_back('\r');
  return s;
}

// The object text as the layer holds it: without its final carriage return, line feeds for the rest.
std::string layer_text_of(std::string s) {
  // Only one return is removed, and before the replacement, so a line feed that ends the layer
  // text survives the round trip.
  if (!s.empty() && s.back() == '\r') s.pop_back();
  std::replace(s.begin(), s.end(), '\r', '\n');
  return s;
}

// A stretch of text with one kerning mode; len counts UTF-16 units, as the stored runs do.
struct KernRun {
  std::int64_t mode;
  std::int64_t len;
};

// Walks the object text character by character and joins neighbours of equal mode. For layer text
// "ab" with metrics on a and optical on b, the text is "ab\r" and the result is mode 1 for 1 unit,
// then mode 2 for 2 units. A layer without runs gets mode 1 throughout.
std::vector<KernRun> kern_runs(const doc::TextLayer& layer, const std::string& text) {
  const std::vector<tx::TextRun> runs = layer.char_runs();
  std::vector<KernRun> out;
  std::size_t run = 0;
  std::uint64_t run_end = runs.empty() ? 0 : runs[0].len;
  for (std::size_t at = 0; at < text.size();) {
    // Positions advance in bytes, as the layer's runs are measured, while lengths are summed in
    // UTF-16 units. The final return lies past the layer's runs and takes the style of the last
    // one.
    const auto [bytes, units] = char_at(text, at);
    while (!runs.empty() && run + 1 < runs.size() && at >= run_end) run_end += runs[++run].len;
    const std::int64_t mode = runs.empty() ? 1 : kern_mode(runs[run].style);
    if (!out.empty() && out.back().mode == mode) {
      out.back().len += static_cast<std::int64_t>(units);
    } else {
      out.push_back(KernRun{mode, static_cast<std::int64_t>(units)});
    }
    at += bytes;
  }
  return out;
}

// Builds the smallest run the other functions here can read back: the length under "1" and the
// style data under "0", "0", "6", with the mode at "11".
Value new_run(std::int64_t mode, std::int64_t len) {
  Value data;
  data.set("0", Value::integer(0));
  data.set("11", Value::integer(mode));
  Value sheet;
  sheet.set("0", Value::string(""));
  sheet.set("6", std::move(data));
  Value outer;
  outer.set("0", std::move(sheet));
  Value run;
  run.set("0", std::move(outer));
  run.set("1", Value::integer(len));
  return run;
}

// Cuts the stored runs at the kerning boundaries and changes only mode and length, so other style
// data is kept. One stored run of 5 with kerning runs of 2 and 3 becomes two copies, of lengths 2
// and 3. Gives none when a run is malformed or the totals differ, and the caller then builds plain
// runs.
std::optional<std::vector<Value>> merge_runs(std::span<const Value> existing,
                                             const std::vector<KernRun>& kern) {
  std::int64_t total = 0, kern_total = 0;
  std::vector<std::int64_t> lengths;
  for (const Value& r : existing) {
    if (!r.dict()) return std::nullopt;
    const auto len = truncated(r.get("1"));
    if (!len || *len < 0) return std::nullopt;
    lengths.push_back(*len);
    total += *len;
  }
  for (const KernRun& k : kern) kern_total += k.len;
  // The loop below depends on equal totals. If the kerning runs ended early, piece_end would stop
  // moving past pos and the loop would never finish.
  if (total != kern_total) return std::nullopt;
  std::vector<Value> out;
  std::int64_t pos = 0;
  std::size_t ki = 0;
  std::int64_t k_end = kern.empty() ? 0 : kern[0].len;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    // An empty run covers no text, so it is copied as it is and needs no style data.
    if (lengths[i] == 0) {
      out.push_back(existing[i]);
      continue;
    }
    const std::int64_t end = pos + lengths[i];
    while (pos < end) {
      while (ki + 1 < kern.size() && pos >= k_end) k_end += kern[++ki].len;
      const std::int64_t piece_end = std::min(end, k_end);
      Value piece = existing[i];
      // Length and mode are set only where they differ. An unchanged run thus stays equal to the
      // stored one, which build_txt2 needs to notice that nothing changed.
      if (piece_end - pos != lengths[i]) piece.set("1", Value::integer(piece_end - pos));
      Value* outer = piece.get("0");
      Value* inner = outer ? outer->get("0") : nullptr;
      Value* data = inner ? inner->get("6") : nullptr;
      if (!data || !data->dict()) return std::nullopt;
      if (truncated(data->get("11")) != kern[ki].mode) data->set("11", Value::integer(kern[ki].mode));
      out.push_back(std::move(piece));
      pos = piece_end;
    }
  }
  return out;
}

struct FeatureKey {
  std::string_view key;
  std::string_view tag;
};
// Maps the block's numeric style keys to OpenType feature tags.
constexpr FeatureKey kTxt2Features[] = {{"20", "calt"}, {"23", "frac"}, {"24", "ordn"}, {"25", "swsh"},
                                        {"26", "titl"}, {"28", "salt"}, {"29", "ornm"}};

// Looks at the tag alone, so a feature listed with value 0 counts as present and is not switched
// on by the stored data.
bool has_feature(const tx::CharStyle& s, std::string_view tag) {
  return std::any_of(s.features.begin(), s.features.end(),
                     [&](const tx::FontFeature& f) { return f.tag == tag; });
}

// Lays stored style data over a layer style. The kerning mode replaces the one in the style, and
// unknown modes change nothing; features are only added, never altered or removed.
void apply_style_data(tx::CharStyle& s, const Value& data) {
  if (const auto mode = truncated(data.get("11"))) {
    if (*mode == 0) s.kerning = tx::Kerning::Off;
    if (*mode == 1) s.kerning = tx::Kerning::Metrics;
    if (*mode == 2) s.kerning = tx::Kerning::Optical;
  }
  for (const FeatureKey& f : kTxt2Features) {
    const Value* v = data.get(f.key);
    if (!v) continue;
    bool on = false, off = false;
    if (const auto* i = v->as_int()) (*i != 0 ? on : off) = true;
    if (const auto* b = v->as_bool()) (*b ? on : off) = true;
    if (on && !has_feature(s, f.tag)) s.features.push_back(tx::FontFeature{std::string(f.tag), 1});
    // An explicit off is recorded for calt alone, a feature that OpenType layout normally applies
    // by default. For the other tags, being absent already means off.
    if (off && f.key == "20" && !has_feature(s, "calt")) s.features.push_back(tx::FontFeature{"calt", 0});
  }
  // Each of the 20 low bits stands for a stylistic set, bit i for number i + 1: the value 5 has
  // bits 0 and 2 and adds ss01 and ss03. A value with a higher bit set is ignored altogether.
  if (const auto sets = truncated(data.get("85")); sets && *sets >= 0 && *sets < (1 << 20)) {
    for (int i = 0; i < 20; ++i) {
      if (!(*sets & (std::int64_t{1} << i))) continue;
      std::string tag = "ss";
      tag.push_back(static_cast<char>('0' + (i + 1) / 10));
      tag.push_back(static_cast<char>('0' + (i + 1) % 10));
      if (!has_feature(s, tag)) s.features.push_back(tx::FontFeature{tag, 1});
    }
  }
}

// The text object of the layer's entry when its text is the layer's text.
const Value* matching_object(const doc::TextLayer& layer, ByteSpan tysh, const Value& tree,
                             std::size_t* index_out) {
  // The layer's TextIndex selects the entry in the tree's object array. The pointer returned
  // refers into that tree, and on success the object's "0" is a dictionary with a text under its
  // own "0", which apply_txt2 uses without checking again.
  const auto record = parse_tysh(tysh);
  if (!record) return nullptr;
  const pd::Value* ti = record->text.descriptor.get("TextIndex");
  const auto* index = ti ? ti->as<pd::val::Integer>() : nullptr;
  if (!index || index->v < 0 || !tree.dict()) return nullptr;
  const Value* objects = tree.path({"1", "1"});
  if (!objects || !objects->array() || objects->array()->items.size() <= static_cast<std::size_t>(index->v))
    return nullptr;
  const Value& object = objects->array()->items[static_cast<std::size_t>(index->v)];
  const Value* model = object.get("0");
  if (!model || !model->dict()) return nullptr;
  const Value* text = model->get("0");
  // An index can point at an entry for other text, so the texts must agree before its data is
  // applied.
  if (!text || !text->text() || layer_text_of(*text->text()) != layer.text) return nullptr;
  if (index_out) *index_out = static_cast<std::size_t>(index->v);
  return &object;
}

// The rectangle is ordered left, top, right, bottom, with a tolerance of 1 on each side: for a
// left edge of 100, x = 99 still counts as inside.
bool inside(const std::array<double, 4>& r, double x, double y) {
  return x >= r[0] - 1 && x <= r[2] + 1 && y >= r[1] - 1 && y <= r[3] + 1;
}

}  // namespace

// Entries that are no number are skipped, so an array with a bad element comes out short and fails
// the size checks in apply_txt2_frame.
std::vector<double> arr_f(const Value* value) {
  std::vector<double> out;
  if (!value || !value->array()) return out;
  for (const Value& v : value->array()->items)
    if (const auto d = v.as_f64()) out.push_back(*d);
  return out;
}

// The block holds the entries of a dictionary without its outer brackets. They are added here so
// that the ordinary parser can read it; build_txt2 writes the bare form again.
std::optional<Value> parse_txt2(ByteSpan block) {
  std::vector<std::uint8_t> text;
  text.reserve(block.size() + 4);
  text.push_back('<');
  text.push_back('<');
  text.insert(text.end(), block.begin(), block.end());
  text.push_back('>');
  text.push_back('>');
  engine_data::Parser p{std::span<const std::uint8_t>(text)};
  auto v = p.value(0);
  if (!v || !v->dict()) return std::nullopt;
  return std::move(*v);
}

// Updates or creates one text object per layer, at the layer's index, and keeps the rest of an
// existing tree. An existing block that can't be parsed is treated as absent.
Bytes build_txt2(std::span<const Txt2Layer> layers, std::optional<ByteSpan> existing) {
  std::optional<Value> tree;
  if (existing) tree = parse_txt2(*existing);
  const Value* existing_objects = tree ? tree->path({"1", "1"}) : nullptr;
  const std::span<const Value> old = existing_objects && existing_objects->array()
                                         ? std::span<const Value>(existing_objects->array()->items)
                                         : std::span<const Value>();
  std::vector<Value> working(old.begin(), old.end());
  for (const Txt2Layer& pair : layers) {
    // The limit also bounds the resize below, which grows the array up to the index.
    if (pair.index > 65535 || !pair.layer) continue;
    const std::string text = object_text(pair.layer->text);
    const std::vector<KernRun> kern = kern_runs(*pair.layer, text);
    Value object, model;
    if (pair.index < old.size() && old[pair.index].dict()) {
      const Value* m = old[pair.index].get("0");
      const Value* t = m ? m->get("0") : nullptr;
      // An old object is reused only if its text is identical; otherwise its run lengths and other
      // data would describe different text, and a fresh object is built.
      if (t && t->text() && *t->text() == text) {
        object = old[pair.index];
        model = m->dict() ? *m : Value();
      }
    }
    std::optional<std::vector<Value>> runs;
    if (const Value* a = model.path({"6", "0"}); a && a->array()) runs = merge_runs(a->array()->items, kern);
    if (!runs) {
      runs.emplace();
      for (const KernRun& k : kern) runs->push_back(new_run(k.mode, k.len));
    }
    model.set("0", Value::string(text));
    Value run_array(engine_data::Array{std::move(*runs)});
    if (Value* six = model.get("6"); six && six->dict()) {
      six->set("0", std::move(run_array));
    } else {
      Value d;
      d.set("0", std::move(run_array));
      model.set("6", std::move(d));
    }
    object.set("0", std::move(model));
    // Gaps are filled with default values so that position and index stay equal: one old object
    // and index 3 give an array of four.
    if (working.size() <= pair.index) working.resize(pair.index + 1, Value());
    working[pair.index] = std::move(object);
  }
  Value root;
  if (tree) {
    root = *tree;
  } else {
    Value v98;
    v98.set("0", Value::integer(14));
    root.set("98", std::move(v98));
    root.set("0", Value());
  }
  Value objects(engine_data::Array{std::move(working)});
  if (Value* one = root.get("1"); one && one->dict()) {
    one->set("1", std::move(objects));
  } else {
    Value d;
    d.set("1", std::move(objects));
    root.set("1", std::move(d));
  }
  // With nothing changed the original bytes are returned, since writing the tree again need not
  // reproduce their formatting.
  if (tree && root == *tree) return Bytes(existing->begin(), existing->end());
  return engine_data::write_bare(root.dict()->entries);
}

// Overlays the stored kerning and features on the layer's runs. Both run lists are cut at each
// other's boundaries, so a piece has one layer style and at most one set of stored data. A layer
// without a matching object is left as it is.
void apply_txt2(doc::TextLayer& layer, ByteSpan tysh, const Value& tree) {
  const Value* object = matching_object(layer, tysh, tree, nullptr);
  if (!object) return;
  const Value& model = *object->get("0");
  const Value* runs = model.path({"6", "0"});
  if (!runs || !runs->array()) return;
  std::vector<double> lengths;
  std::vector<const Value*> data;
  for (const Value& r : runs->array()->items) {
    const Value* len = r.get("1");
    lengths.push_back(len ? len->as_f64().value_or(0.0) : 0.0);
    const Value* d = r.path({"0", "0", "6"});
    // A null keeps lengths and data in step; that stretch later retains its layer style.
    data.push_back(d && d->dict() ? d : nullptr);
  }
  const std::vector<std::uint64_t> bytes = utf16_to_byte_lengths(*model.get("0")->text(), lengths);
  std::vector<std::pair<std::uint64_t, const Value*>> cuts;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] > 0) cuts.emplace_back(bytes[i], data[i]);

  const std::vector<tx::TextRun> c = layer.char_runs();
  std::vector<tx::TextRun> out;
  std::uint64_t pos = 0;
  std::size_t ci = 0, ti = 0;
  std::uint64_t c_end = c.empty() ? 0 : c[0].len, t_end = cuts.empty() ? UINT64_MAX : cuts[0].first;
  const std::uint64_t total = layer.text.size();
  while (pos < total && !c.empty()) {
    while (ci + 1 < c.size() && pos >= c_end) c_end += c[++ci].len;
    while (ti < cuts.size() && pos >= t_end) {
      ++ti;
      t_end = ti < cuts.size() ? t_end + cuts[ti].first : UINT64_MAX;
    }
    // Takes the nearest boundary. Layer runs of 4 and 2 bytes with stored runs of 3 and 4 give
    // pieces of 3, 1 and 2; the stored final return falls beyond total. If the layer's runs end
    // early, the last style extends to the end of the text.
    const std::uint64_t end = std::min({c_end > pos ? c_end : total, t_end, total});
    tx::CharStyle style = c[ci].style;
    if (ti < cuts.size() && cuts[ti].second) apply_style_data(style, *cuts[ti].second);
    if (!out.empty() && out.back().style == style) {
      out.back().len += end - pos;
    } else {
      out.push_back(tx::TextRun{end - pos, std::move(style)});
    }
    pos = end;
  }
  if (out.empty()) return;
  layer.runs = std::move(out);
  layer.sync_summary();
}

// Follows an object's frame reference: the first number found under "00" in the object's list is
// an index into the tree's frame array. Gives null when a link is missing or the index is out of
// range.
const Value* txt2_frame(const Value& tree, std::size_t index) {
  const Value* objects = tree.path({"1", "1"});
  if (!objects || !objects->array() || index >= objects->array()->items.size()) return nullptr;
  const Value& object = objects->array()->items[index];
  if (!object.dict()) return nullptr;
  const Value* refs = object.path({"1", "2"});
  if (!refs || !refs->array() || refs->array()->items.empty()) return nullptr;
  const Value* six = refs->array()->items[0].get("6");
  if (!six || !six->array()) return nullptr;
  std::optional<std::int64_t> number;
  for (const Value& e : six->array()->items) {
    if (!e.dict()) continue;
    if (const auto n = truncated(e.get("00"))) {
      number = n;
      break;
    }
  }
  if (!number) return nullptr;
  const Value* frames = tree.path({"0", "8", "0"});
  if (!frames || !frames->array() || *number < 0 ||
      static_cast<std::uint64_t>(*number) >= frames->array()->items.size())
    return nullptr;
  return frames->array()->items[static_cast<std::size_t>(*number)].get("0");
}

// Corrects the layer's transform from its text frame, but only if the anchor lies outside the
// layer's bounds without the frame matrix and inside them with it.
void apply_txt2_frame(doc::TextLayer& layer, ByteSpan tysh, const Value& tree) {
  std::size_t index = 0;
  if (!matching_object(layer, tysh, tree, &index)) return;
  const Value* frame = txt2_frame(tree, index);
  if (!frame) return;
  // matching_object has already parsed this same block successfully, so the record is used below
  // without a check.
  const auto record = parse_tysh(tysh);
  geom::Affine f;
  if (const auto m = arr_f(frame->path({"2", "2"})); m.size() == 6)
    f.m = {m[0], m[1], m[2], m[3], m[4], m[5]};
  geom::Affine p;
  const bool box = layer.shape.as_box() != nullptr;
  if (!box)
    if (const auto t = arr_f(frame->get("0")); t.size() == 2) p = geom::Affine::translate(t[0], t[1]);
  const geom::Affine m = f.mul(p);
  // An identity matrix would change nothing, and one with a determinant near zero would flatten
  // the text to a line or a point.
  if (m == geom::Affine::identity() || std::fabs(m.m[0] * m.m[3] - m.m[2] * m.m[1]) <= 1e-9) return;
  // Point text is tested at the origin, box text at the first corner of its BoxBounds.
  geom::Point anchor{0, 0};
  if (box) {
    const auto tree_of_layer = engine_data(record->text.descriptor);
    if (!tree_of_layer) return;
    const Value* kids = tree_of_layer->path({"EngineDict", "Rendered", "Shapes", "Children"});
    if (!kids || !kids->array() || kids->array()->items.empty()) return;
    const auto b = arr_f(kids->array()->items[0].path({"Cookie", "Photoshop", "BoxBounds"}));
    if (b.size() < 2) return;
    anchor = {b[0], b[1]};
  }
  const auto bounds = descriptor_rect(record->text.descriptor.items, "bounds");
  if (!bounds) return;
  // With bounds 100, 100, 200, 150 an anchor at 0, 0 is outside; a frame that shifts it by 120,
  // 110 brings it inside and is applied. An anchor that starts inside needs no correction.
  if (inside(*bounds, anchor.x, anchor.y)) return;
  const geom::Point moved = m.apply(anchor);
  if (!inside(*bounds, moved.x, moved.y)) return;
  geom::Affine block;
  block.m = record->transform;
  layer.transform = m.then(block);
}

}  // namespace ostrel::text::psd
