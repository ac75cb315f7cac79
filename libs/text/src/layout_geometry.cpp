/*
 * Answers caret, bounds and hit-test questions about a finished TextLayout. The work is done in
 * line coordinates, along and across the lines; vertical text is turned on the way in and out,
 * with page x as minus across and page y as along. Layout offsets are bytes while the cursor
 * functions count characters, so char_index_at and byte_index convert between them. Helpers that
 * index a line need one to exist, and their callers test for an empty layout first.
 */
#include "ostrel/text/layout_geometry.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ostrel/base/utf8.hpp"

namespace ostrel::text {
namespace {

// IEEE total order, so a NaN distance sorts after every number instead of poisoning comparisons.
std::int32_t total_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // For a negative number the mask is 0x7fffffff, which reverses the order of the magnitudes; for
  // the rest it is 0. So -0.0 gives -1 and 0.0 gives 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

float line_distance(const LineInfo& line, float v) {
  const float top = line.baseline - line.ascent;
  const float bottom = line.baseline + line.descent;
  // Any point inside the line's band is at distance 0, edges included.
  if (top <= v && v <= bottom) return 0;
  return std::min(std::fabs(v - top), std::fabs(v - bottom));
}

std::size_t nearest_line(const TextLayout& layout, float v) {
  std::size_t best = 0;
  std::int32_t best_key = 0;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const std::int32_t key = total_key(line_distance(layout.lines[i], v));
    // Only a smaller key replaces the best, so a point on the shared edge of two lines goes to the
    // earlier one.
    if (i == 0 || key < best_key) {
      best = i;
      best_key = key;
    }
  }
  return best;
}

std::uint64_t nearest_cluster(const TextLayout& layout, std::size_t line, float u) {
  // A line without clusters answers with its own end.
  std::uint64_t answer = layout.lines[line].end;
  float best = std::numeric_limits<float>::max();
  for (const ClusterInfo& c : layout.clusters) {
    if (c.line != line) continue;
    const bool left = u < c.x + c.advance / 2;
    const float d = left ? std::fabs(u - c.x) : std::fabs(u - c.x - c.advance);
    if (d < best) {
      best = d;
      // The left edge is the start of a left-to-right cluster and the end of a right-to-left one.
      // With x 10 and advance 8, a point at 13 lies left of the middle at 14 and gives the start,
      // or the end if rtl is set.
      answer = left != c.rtl ? c.start : c.end;
    }
  }
  return answer;
}

bool is_continuation(char b) {
  return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

// The byte offset capped at the text and moved back to the start of its character, as a
// character index.
std::size_t char_index_at(std::string_view text, std::uint64_t byte) {
  // In "é" followed by "a", byte 1 lies inside the first character and moves back to 0, giving
  // index 0; byte 2 gives index 1.
  std::size_t b = static_cast<std::size_t>(std::min<std::uint64_t>(byte, text.size()));
  while (b > 0 && b < text.size() && is_continuation(text[b])) --b;
  std::size_t n = 0;
  for (std::size_t i = 0; i < b; ++i) n += is_continuation(text[i]) ? 0 : 1;
  return n;
}

std::size_t char_count(std::string_view text) {
  return char_index_at(text, text.size());
}

// The caret's line, the last from the bottom that holds the offset, so the offset of a soft wrap
// belongs to the lower line.
std::size_t caret_line_from_bottom(const TextLayout& layout, std::uint64_t byte) {
  for (std::size_t i = layout.lines.size(); i-- > 0;) {
    if (layout.lines[i].start <= byte && byte <= layout.lines[i].end) return i;
  }
  return layout.lines.size() - 1;
}

// Letters and numbers make words; spaces, punctuation and the underscore separate them.
bool is_word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<TextLayout::Rect> TextLayout::line_bounds() const {
  if (lines.empty()) return std::nullopt;
  // fmin/fmax skip a NaN operand, so one broken line does not hide the others.
  Rect r{lines[0].x0, lines[0].baseline - lines[0].ascent, lines[0].x1, lines[0].baseline + lines[0].descent};
  for (const LineInfo& l : lines) {
    r.x0 = std::fmin(r.x0, l.x0);
    r.y0 = std::fmin(r.y0, l.baseline - l.ascent);
    r.x1 = std::fmax(r.x1, l.x1);
    r.y1 = std::fmax(r.y1, l.baseline + l.descent);
  }
  return r;
}

std::optional<TextLayout::Rect> TextLayout::bounds() const {
  auto r = line_bounds();
  if (!r || !vertical) return r;
  // Turning the page negates the across axis, so its largest value becomes the smallest x.
  return Rect{-r->y1, r->x0, -r->y0, r->x1};
}

// A cluster that starts at the offset decides first, which puts the caret at a soft wrap on the
// lower line. Failing that, the caret goes to the trailing edge of the cluster that ends there, or
// to the line's right end.
TextLayout::Caret TextLayout::caret(std::uint64_t p) const {
  for (const ClusterInfo& c : clusters) {
    if (c.start != p || c.line >= lines.size()) continue;
    const LineInfo& l = lines[c.line];
    return {c.rtl ? c.x + c.advance : c.x, l.baseline - l.ascent, l.baseline + l.descent};
  }
  if (lines.empty()) return {};
  std::size_t li = lines.size() - 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].start <= p && p <= lines[i].end) {
      li = i;
      break;
    }
  }
  const LineInfo& l = lines[li];
  float x = l.x1;
  for (const ClusterInfo& c : clusters) {
    if (c.line == li && c.end == p) {
      // The trailing edge is on the left for right-to-left text.
      x = c.rtl ? c.x : c.x + c.advance;
      break;
    }
  }
  return {x, l.baseline - l.ascent, l.baseline + l.descent};
}

std::pair<TextLayout::Point, TextLayout::Point> TextLayout::caret_segment(std::uint64_t p) const {
  const Caret c = caret(p);
  if (vertical) return {Point{-c.top, c.x}, Point{-c.bottom, c.x}};
  return {Point{c.x, c.top}, Point{c.x, c.bottom}};
}

std::uint64_t TextLayout::hit_test_line(float along, float across) const {
  if (lines.empty()) return 0;
  return nearest_cluster(*this, nearest_line(*this, across), along);
}

CharHit hit_char(const TextLayout& layout, std::string_view text, TextLayout::Point point) {
  const float u = layout.vertical ? point.y : point.x;
  const float v = layout.vertical ? -point.x : point.y;
  const std::uint64_t byte = layout.hit_test_line(u, v);
  // The line is returned as well because the offset at a soft wrap belongs to two lines, and only
  // the point tells which was hit.
  const std::size_t line = layout.lines.empty() ? 0 : nearest_line(layout, v);
  return {char_index_at(text, byte), line};
}

// Forward skips separators and then the word, backward does the same in reverse. In "ab, cd", 2
// goes forward to 6 and 4 goes back to 0.
std::size_t word_boundary(std::string_view text, std::size_t index, bool forward) {
  std::vector<char32_t> chars;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    chars.push_back(c.value);
    at += c.length;
  }
  const std::size_t n = chars.size();
  std::size_t i = std::min(index, n);
  if (forward) {
    while (i < n && !is_word_char(chars[i])) ++i;
    while (i < n && is_word_char(chars[i])) ++i;
    return i;
  }
  while (i > 0 && !is_word_char(chars[i - 1])) --i;
  if (i == 0) return 0;
  while (i > 0 && is_word_char(chars[i - 1])) --i;
  return i;
}

std::size_t line_edge(const TextLayout& layout, std::string_view text, std::size_t index, bool end) {
  const std::size_t i = std::min(index, char_count(text));
  if (layout.lines.empty()) return i;
  const LineInfo& l = layout.lines[caret_line_from_bottom(layout, byte_index(text, i))];
  return char_index_at(text, end ? l.end : l.start);
}

// Moves one line up or down to the character nearest x, a position along the line given by the
// caller. Going up from the first line gives 0 and down from the last gives the end of the text.
std::size_t line_step(const TextLayout& layout, std::string_view text, std::size_t index, int direction,
                      float x) {
  const std::size_t n = char_count(text);
  const std::size_t i = std::min(index, n);
  if (layout.lines.empty()) return i;
  const std::size_t line = caret_line_from_bottom(layout, byte_index(text, i));
  std::size_t target = 0;
  if (direction < 0) {
    if (line == 0) return 0;
    target = line - 1;
  } else {
    if (line + 1 >= layout.lines.size()) return n;
    target = line + 1;
  }
  return char_index_at(text, nearest_cluster(layout, target, x));
}

// An index past the last character gives the size of the text.
std::size_t byte_index(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (at >= text.size()) return text.size();
    at += base::decode_utf8(text, at, base::Utf8Invalid::Replace).length;
  }
  return std::min(at, text.size());
}

}  // namespace ostrel::text
