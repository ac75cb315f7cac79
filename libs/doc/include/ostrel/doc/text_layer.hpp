#pragma once
// The content of a text layer: its text, the character and paragraph runs that style it, where and
// how it is set, a summary of the leading character style, the last rendering and the Photoshop
// type data carried through. Stored runs need not fit the text: consumers read them through
// char_runs and paragraph_runs, which cover it exactly.

#include <optional>
#include <string>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/doc/text/anti_alias.hpp"
#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/orientation.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"
#include "ostrel/doc/text/text_run.hpp"
#include "ostrel/doc/text/text_shape.hpp"
#include "ostrel/doc/text/text_warp.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct TextLayer {
  std::string text;  // UTF-8; a paragraph ends with "\r" or "\n"
  // Summary of the first character run.
  std::string font_family;
  float size_pt = 12;
  color::Color color;
  geom::Affine transform;                // text space to document pixels
  std::optional<raster::Surface> cache;  // absent until rendered
  SharedBytes psd_raw;                   // raw Photoshop type data
  std::vector<text::TextRun> runs;       // lengths in bytes, from the start of the text
  std::vector<text::ParagraphRun> paragraphs;
  text::TextShape shape;
  text::Orientation orientation = text::Orientation::Horizontal;
  text::AntiAlias antialias = text::AntiAlias::Sharp;
  std::optional<text::TextWarp> warp;

  // Text no stored run covers gets this: the summary's family, size and colour on top of the
  // plain attributes.
  text::CharStyle base_char_style() const;

  // Copies family, size and colour of the first stored character run into the summary; nothing
  // changes without runs.
  void sync_summary();

  // The stored runs cut and filled to cover the text exactly, every boundary on a character
  // boundary; one run of length 0 for an empty text.
  std::vector<text::TextRun> char_runs() const;
  // The same for paragraph runs, keeping a zero-length run for the empty paragraph after a final
  // line break when the stored runs describe one.
  std::vector<text::ParagraphRun> paragraph_runs() const;

  // Field by field; psd_raw equal when both absent, shared or byte-equal.
  friend bool operator==(const TextLayer& a, const TextLayer& b);
};

}  // namespace ostrel::doc
