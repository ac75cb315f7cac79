#pragma once
// The font files built into the program (embedded_fonts.S, assembled from the Debian font packages'
// files): the stored bytes of each, where they lie in the program's read-only data.

#include <cstdint>
#include <span>

namespace ostrel::text::embedded {

enum class Blob {
  inter_regular,          // raw deflate
  inter_medium,           // raw deflate
  inter_semibold,         // raw deflate
  jetbrains_mono,         // raw deflate
  biz_udpgothic_regular,  // plain
  biz_udpgothic_bold,     // plain
  biz_udmincho_regular,   // plain
};

std::span<const std::uint8_t> blob(Blob which);

}  // namespace ostrel::text::embedded
