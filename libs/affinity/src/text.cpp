/*
 * Turns one text object of the parsed stream into a placed frame and its styled runs. `read`
 * resolves the story and the frame, decodes a block's characters into code points, then cuts them
 * at the end offsets stored in the block's run list, with `style_run` filling in what the
 * character style says. The alignment comes from the first paragraph style found, through
 * `paragraph_align`. Trouble is reported as warnings on the shared Reader, which also supplies the
 * stream and the dpi: a broken structure gives `Empty`, an unknown detail falls back to a default.
 */
#include "text.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/base/utf8.hpp"
#include "paint.hpp"

namespace ostrel::affinity::text {
namespace {

using stream::Array;
using stream::Value;

constexpr std::string_view UNREADABLE = "text whose story could not be read (master-page text, or an unknown layout)";

// An object that lies inside the list and has at least one field.
bool usable(const Reader& r, std::uint32_t index) {
  const stream::Object* o = r.stream.at(index);
  return o && !o->fields.empty();
}

// Yields one char32_t per character because the run offsets in `read` index characters, not bytes.
// An invalid sequence becomes U+FFFD and still takes up a position. The loop advances by
// `c.length`, so it ends only if the decoder reports at least 1.
void append_code_points(std::u32string& out, std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const base::Utf8Char c = base::decode_utf8(utf8, at, base::Utf8Invalid::Replace);
    out.push_back(c.valid ? c.value : U'\uFFFD');
    at += c.length;
  }
}

// A missing array and a short one both give null, so callers can chain lookups without checking
// either.
const Value* element(const Array* a, std::size_t i) { return a && i < a->items.size() ? &a->items[i] : nullptr; }

std::optional<double> finite_at(const Array* a, std::size_t i) {
  const Value* v = element(a, i);
  return v ? v->finite() : std::nullopt;
}

// The fields a run takes from its character style.
void style_run(Reader& r, std::uint32_t style, const model::Affine& world, model::TextRun& run) {
  const stream::Stream& s = r.stream;
  const Value* dv = s.field(style, tag("Doub"));
  const Value* nv = s.field(style, tag("Ints"));
  const Array* D = dv ? dv->as<Array>() : nullptr;
  const Array* N = nv ? nv->as<Array>() : nullptr;
  const auto size = finite_at(D, 0);
  // The fallback is 12 points in document pixels: at 144 dpi, 144 * 12 / 72 = 24. It also replaces
  // sizes of zero, below zero, or of a million and up.
  run.size = size && *size > 0 && *size < 1'000'000 ? *size : r.dpi * 12 / 72;
  run.tracking = D && D->items.size() >= 5 ? finite_at(D, 4).value_or(0) : 0;
  // Leading is taken only when the integer array switches it on with a 1; otherwise the run keeps
  // the model's own default.
  if (N && N->items.size() >= 5 && N->items[4].integer() == 1 && D && D->items.size() >= 14)
    if (const auto lead = finite_at(D, 13); lead && *lead > 0) run.leading = *lead;
  // The scale is not stored, only reported; 1.0005 counts as unscaled, 1.01 warns.
  if (D && D->items.size() >= 11)
    if (const auto scale = finite_at(D, 10); scale && std::abs(*scale - 1) > 0.001) r.warn("horizontally scaled text");
  const Value* ov = s.field(style, tag("Objs"));
  const Array* O = ov ? ov->as<Array>() : nullptr;
  // Set first, so a missing or unreadable fill leaves the run unpainted rather than with whatever
  // TextRun starts with.
  run.paint = paint::NoPaint{};
  if (const Value* fill = element(O, 0))
    if (const auto ref = fill->object())
      if (auto p = paint::descriptor(r, *ref, world)) run.paint = std::move(*p);
  if (const Value* outline = element(O, 1))
    if (const auto ref = outline->object())
      if (auto p = paint::descriptor(r, *ref, world); p && !paint::is_none(*p)) r.warn("outlined (stroked) text");
  if (const auto font = s.obj(style, tag("DFnt"))) {
    run.postscript = std::string(s.str(*font, tag("Post")).value_or(""));
    run.family = std::string(s.str(*font, tag("Famy")).value_or(""));
    run.weight = s.integer(*font, tag("Wegt")).value_or(400);
    run.italic = s.boolean(*font, tag("Ital")).value_or(false);
  }
}

}  // namespace

std::uint8_t paragraph_align(Reader& r, std::uint32_t style) {
  const Value* v = r.stream.field(style, tag("Ints"));
  const Array* a = v ? v->as<Array>() : nullptr;
  if (!a || a->items.empty()) return 0;
  const Value& first = a->items.front();
  std::int64_t value = 0;
  if (const auto* i = first.as<std::int64_t>()) {
    value = *i;
  } else if (const auto* u = first.as<std::uint64_t>()) {
    // Values from 2^63 up do not fit the signed type, so they leave before the cast.
    if (*u >= (std::uint64_t{1} << 63)) return 0;
    value = static_cast<std::int64_t>(*u);
  } else {
    return 0;
  }
  if (value >= 0 && value <= 3) return static_cast<std::uint8_t>(value);
  r.warn("an unknown paragraph alignment (imported as left)");
  return 0;
}

model::Kind read(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world) {
  const stream::Stream& s = r.stream;
  // Shared exit for a broken structure. Runs already collected are dropped with the local frame,
  // so a caller gets whole text or `Empty`.
  const auto fail = [&]() -> model::Kind {
    r.warn(UNREADABLE);
    return model::Empty{};
  };
  const auto story = s.obj(index, tag("StSt"));
  const auto frame = s.obj(index, tag("TxtH"));
  if (!story || !frame || !usable(r, *frame)) return fail();
  const auto rect = s.floats(*frame, tag("FrmB"), 4);
  if (!rect) return fail();
  model::TextFrame out;
  out.rect = {(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]};
  bool fields = false;
  // One alignment serves the whole frame: the first one found is kept, even if it is 0, and later
  // blocks are not asked.
  std::optional<std::uint8_t> align;
  std::uint64_t total = 0;
  for (const std::uint32_t block : s.objs(*story, tag("Blok"))) {
    const auto glyphs = s.obj(block, tag("Glyp"));
    if (!usable(r, block) || !glyphs || !usable(r, *glyphs)) return fail();
    std::u32string chars;
    if (const auto utf8 = s.str(*glyphs, tag("Utf8"))) {
      append_code_points(chars, *utf8);
    } else {
      for (const std::uint32_t m : s.objs(*glyphs, tag("Mixd"))) {
        const std::size_t placeholders = s.objs(m, tag("Glys")).size();
        if (placeholders > 0) fields = true;
        // A field takes one position per placeholder, so offsets stay aligned: one field followed
        // by "ab" fills three positions. The placeholders are removed when the runs are cut.
        chars.append(placeholders, U'\uFFFC');
        if (const auto t = s.str(m, tag("Utf8"))) append_code_points(chars, *t);
      }
    }
    total += chars.size();
    // The total runs across blocks and the block that crosses the limit adds nothing: after
    // 1,000,000 characters, a block of 100,000 is left out whole.
    if (total > MAX_CHARACTERS) {
      r.warn("text longer than a million characters (truncated)");
      break;
    }
    if (const auto attrs = s.obj(block, tag("GAtt"))) {
      std::size_t start = 0;
      for (const std::uint32_t run_index : s.objs(*attrs, tag("Runs"))) {
        const auto end_at = s.integer(run_index, tag("Indx"));
        if (!usable(r, run_index) || !end_at || *end_at < 0) return fail();
        // `Indx` is an exclusive end, and a run starts where the last one stopped: ends 5 and 11
        // give [0, 5) and [5, 11). An end past the text is cut to its length.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(*end_at), chars.size()));
        if (end <= start) continue;
        std::string text;
        for (std::size_t i = start; i < end; ++i)
          if (chars[i] != 0 && chars[i] != U'\uFFFC') base::append_utf8(text, chars[i]);
        // Moved before the skip below, so the characters of a run without a style are not picked
        // up by the next run.
        start = end;
        const auto item = s.obj(run_index, tag("Item"));
        if (text.empty() || !item) continue;
        model::TextRun run;
        run.text = std::move(text);
        style_run(r, *item, world, run);
        out.runs.push_back(std::move(run));
      }
    }
    if (!align)
      if (const auto pattrs = s.obj(block, tag("PAtt"))) {
        const auto runs = s.objs(*pattrs, tag("Runs"));
        if (!runs.empty())
          if (const auto style = s.obj(runs.front(), tag("Item"))) align = paragraph_align(r, *style);
      }
  }
  out.align = align.value_or(0);
  if (fields) r.warn("text fields such as page numbers (left out of the text)");
  out.baseline = out.rect[1] + s.f64(*frame, tag("ArtV")).value_or(0);
  // For a frame from x = 10 to 110, alignment 1 anchors at 60, 2 at 110, and 0 or 3 at 10.
  out.anchor_x = out.align == 1 ? (out.rect[0] + out.rect[2]) / 2 : out.align == 2 ? out.rect[2] : out.rect[0];
  // Not null: `usable` has already looked up the frame.
  const stream::Object* fo = s.at(*frame);
  out.framed = fo->cls != tag("ArFr");
  if (out.framed) {
    const Value* columns = fo->field(tag("ColW"));
    const Array* ca = columns ? columns->as<Array>() : nullptr;
    if (s.objs(*frame, tag("ColW")).size() >= 2 || (ca && ca->items.size() >= 2))
      r.warn("text frames with several columns (imported as one column)");
  }
  if (cls == tag("TxtC")) r.warn("text frames with a curved outline (imported as rectangular frames)");
  out.transform = world;
  return out;
}

}  // namespace ostrel::affinity::text
