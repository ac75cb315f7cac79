#pragma once
// The runs that divide a text layer's text and carry its attributes. Lengths count bytes of the
// UTF-8 text from its first byte on; a stored list need not fit its text (the text layer's
// normalisers cut and fill it), so nothing here checks it.

#include <cstdint>

#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"

namespace ostrel::doc::text {

struct TextRun {
  std::uint64_t len = 0;
  CharStyle style;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct ParagraphRun {
  std::uint64_t len = 0;
  ParagraphStyle style;
  friend bool operator==(const ParagraphRun&, const ParagraphRun&) = default;
};

}  // namespace ostrel::doc::text
