/*
 * Turns a Blob value into a view of the font bytes linked into the program, using a start and an
 * end symbol for each font; nothing is copied.
 */
#include "embedded.hpp"

extern "C" {
// The names must match the assembled symbols exactly, or linking fails.
#define OSTREL_EMBEDDED(name) extern const std::uint8_t ostrel_font_##name[], ostrel_font_##name##_end[];
OSTREL_EMBEDDED(inter_regular)
OSTREL_EMBEDDED(inter_medium)
OSTREL_EMBEDDED(inter_semibold)
OSTREL_EMBEDDED(jetbrains_mono)
OSTREL_EMBEDDED(biz_udpgothic_regular)
OSTREL_EMBEDDED(biz_udpgothic_bold)
OSTREL_EMBEDDED(biz_udmincho_regular)
#undef OSTREL_EMBEDDED
}

namespace ostrel::text::embedded {

std::span<const std::uint8_t> blob(Blob which) {
// The size is the distance between the two symbols, so the end symbol must directly follow its
// font's bytes.
#define OSTREL_SPAN(name)                           \
  std::span<const std::uint8_t>(ostrel_font_##name, \
                                std::size_t(ostrel_font_##name##_end - ostrel_font_##name))
  switch (which) {
    case Blob::inter_regular:
      return OSTREL_SPAN(inter_regular);
    case Blob::inter_medium:
      return OSTREL_SPAN(inter_medium);
    case Blob::inter_semibold:
      return OSTREL_SPAN(inter_semibold);
    case Blob::jetbrains_mono:
      return OSTREL_SPAN(jetbrains_mono);
    case Blob::biz_udpgothic_regular:
      return OSTREL_SPAN(biz_udpgothic_regular);
    case Blob::biz_udpgothic_bold:
      return OSTREL_SPAN(biz_udpgothic_bold);
    case Blob::biz_udmincho_regular:
      return OSTREL_SPAN(biz_udmincho_regular);
  }
#undef OSTREL_SPAN
  // Reached only by a value that is none of the enumerators above.
  return {};
}

}  // namespace ostrel::text::embedded
