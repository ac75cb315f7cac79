/*
 * Measures the kerning between a character and the next one as laid out, in thousandths of the
 * font size. pair_kerning lays the layer out twice, once as it is and once with kerning off for
 * the first character, and takes the difference between the two distances that measure finds. The
 * answer is empty where the pair has no such distance, as across a line break.
 */
#include "ostrel/text/kerning.hpp"

#include <cmath>

#include "ostrel/base/utf8.hpp"

namespace ostrel::text {
namespace {

bool char_start(const std::string& text, std::uint64_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && text[at] != '\n' &&
         text[at] != '\r';
}

std::optional<float> measure(const TextLayout& l, std::uint64_t a, std::uint64_t b) {
  const ClusterInfo* ca = nullptr;
  const ClusterInfo* cb = nullptr;
  for (const ClusterInfo& c : l.clusters) {
    if (!ca && c.start == a) ca = &c;
    if (!cb && c.start == b) cb = &c;
  }
  // A character merged into the cluster before it has no start of its own, and a wrap puts the two
  // on different lines; neither case gives a distance to compare.
  if (!ca || !cb || ca->line != cb->line || ca->rtl) return std::nullopt;
  return cb->x - ca->x;
}

}  // namespace

std::optional<float> pair_kerning(Layouter& layouter, LayoutFontSource& fonts,
                                  const std::vector<std::string>& fallbacks, const doc::TextLayer& layer,
                                  std::uint64_t byte, float resolution) {
  const std::string& text = layer.text;
  if (!char_start(text, byte)) return std::nullopt;
  const std::uint64_t second =
      byte + base::decode_utf8(text, std::size_t(byte), base::Utf8Invalid::Byte).length;
  if (!char_start(text, second)) return std::nullopt;
  const std::uint64_t after =
      second + base::decode_utf8(text, std::size_t(second), base::Utf8Invalid::Byte).length;

  const auto runs = layer.char_runs();
  const auto first = measure(layouter.layout(fonts, fallbacks, layer, resolution), byte, second);
  if (!first) return std::nullopt;
  float size = 0;
  bool found = false;
  std::uint64_t sum = 0;
  for (const auto& r : runs) {
    sum += r.len;
    // The first run whose end lies past the offset holds the character.
    if (sum > byte) {
      size = r.style.size_pt;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  // Layout distances grow with the resolution, so the size must too: 12 pt at 144 becomes 24.
  if (std::isnormal(resolution) && resolution > 0) size *= resolution / 72.0f;
  if (!(size > 0)) return std::nullopt;

  // The same layer with the first character's kerning off, cut into runs at the two characters.
  doc::TextLayer copy = layer;
  copy.runs.clear();
  std::uint64_t start = 0;
  for (const auto& r : runs) {
    const std::uint64_t end = start + r.len;
    std::uint64_t from = start;
    for (std::uint64_t cut : {byte, second, after}) {
      // Cuts ascend, and one outside the rest of the run is skipped: a run of 10 from 0 with cuts
      // 3, 4 and 5 becomes 3, 1, 1 and 5.
      if (cut <= from || cut >= end) continue;
      copy.runs.push_back({cut - from, r.style});
      from = cut;
    }
    copy.runs.push_back({end - from, r.style});
    start = end;
  }
  start = 0;
  for (auto& r : copy.runs) {
    if (start == byte) {
      r.style.kerning = doc::text::Kerning::Off;
      r.style.kern = 0;
    }
    start += r.len;
  }
  const auto plain = measure(layouter.layout(fonts, fallbacks, copy, resolution), byte, second);
  if (!plain) return std::nullopt;
  // Distances of 10 with kerning and 11 without, at size 20, give -50.
  const float v = (*first - *plain) / size * 1000.0f;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace ostrel::text
