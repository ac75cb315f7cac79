/*
 * Derives the character and paragraph runs of a text layer from its stored runs, whose lengths may
 * not fit the text or may end inside a character. The stored runs stay as they are; each call
 * builds a list whose lengths add up to the text's size in bytes. Without stored character runs
 * the summary fields supply the style, and sync_summary copies the first run's style back into
 * them.
 */
#include "ostrel/doc/text_layer.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace ostrel::doc {
namespace {

// In UTF-8 a byte of the form 10xxxxxx continues a character, so a run must not end just before
// one.
bool continuation_byte(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts and fills stored runs to cover a text of `text.size()` bytes exactly, each boundary on a
// character boundary; `fallback` styles text that no stored run reaches.
template <class Run, class Style>
std::vector<Run> normalise(std::string_view text, const std::vector<Run>& stored, const Style& fallback) {
  const std::uint64_t len = text.size();
  // An empty text still gets one run of length 0, which keeps a style for it.
  if (len == 0) return {Run{0, stored.empty() ? fallback : stored.front().style}};
  std::vector<Run> out;
  std::uint64_t start = 0;
  for (const Run& run : stored) {
    if (start >= len) break;
    // Comparing with the remaining length avoids an overflow in start + run.len. In `éa`, which
    // has 3 bytes, stored lengths 1 and 2 become 2 and 1.
    std::uint64_t end = run.len > len - start ? len : start + run.len;
    while (end < len && continuation_byte(text[end])) ++end;
    if (end <= start) continue;
    out.push_back(Run{end - start, run.style});
    start = end;
  }
  if (start < len) {
    if (out.empty()) {
      out.push_back(Run{len - start, fallback});
    } else {
      // Text past the last stored run takes on that run's style.
      out.back().len += len - start;
    }
  }
  return out;
}

}  // namespace

text::CharStyle TextLayer::base_char_style() const {
  text::CharStyle style;
  style.font_family = font_family;
  style.size_pt = size_pt;
  style.color = color;
  return style;
}

void TextLayer::sync_summary() {
  if (runs.empty()) return;
  const text::CharStyle& first = runs.front().style;
  font_family = first.font_family;
  size_pt = first.size_pt;
  color = first.color;
}

std::vector<text::TextRun> TextLayer::char_runs() const {
  return normalise(text, runs, base_char_style());
}

std::vector<text::ParagraphRun> TextLayer::paragraph_runs() const {
  std::vector<text::ParagraphRun> out = normalise(text, paragraphs, text::ParagraphStyle{});
  // The empty paragraph after a final line break keeps the style the stored runs give it.
  if (text.empty() || (text.back() != '\r' && text.back() != '\n') || paragraphs.size() < 2) return out;
  const text::ParagraphRun& last = paragraphs.back();
  if (last.len > 1) return out;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 1 < paragraphs.size(); ++i) {
    // A sum too large for the type cannot match the text size, so the search ends here.
    if (paragraphs[i].len > std::numeric_limits<std::uint64_t>::max() - sum) return out;
    sum += paragraphs[i].len;
  }
  // For `a\n` with stored lengths 2 and 0, the cut list holds only the run of 2, and this adds the
  // empty one.
  if (sum == text.size()) out.push_back(text::ParagraphRun{0, last.style});
  return out;
}

bool operator==(const TextLayer& a, const TextLayer& b) {
  return a.text == b.text && a.font_family == b.font_family && a.size_pt == b.size_pt && a.color == b.color &&
         a.transform == b.transform && a.cache == b.cache && same_bytes(a.psd_raw, b.psd_raw) &&
         a.runs == b.runs && a.paragraphs == b.paragraphs && a.shape == b.shape &&
         a.orientation == b.orientation && a.antialias == b.antialias && a.warp == b.warp;
}

}  // namespace ostrel::doc
