#pragma once
// The edit step's care of an Indexed document's colour table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::doc {
struct Document;
struct ColorTable;
}  // namespace ostrel::doc

namespace ostrel::engine::indexed_pixels {

// An Indexed document stores colours, and its table says which colours there are: the table follows
// the picture an edit made, so that a palette file written from it holds that picture.
// - With a transparent entry, every pixel an edit wrote into a raster layer of `after` is either
//   fully transparent (alpha below a half) or opaque, as the conversion to Indexed Color leaves
//   them; fully transparent pixels keep their colour, so that the Color Table command's hidden
//   colours come back when their entry stops being the transparent one.
// - When the composite of the changed area shows only colours of the table's opaque entries (and
//   no transparency the table cannot show), the table stays.
// - Otherwise the table is made again from every colour of the composite (`rebuilt`) while they
//   fit in 256 entries; beyond that the document becomes an RGB document, and the answer is the
//   warning that says so and how many colours there are.
// Only the tiles and the area the edit changed are read, unless the mode or the table changed.
// Nothing happens outside Indexed mode or without a table of 1 to 256 entries. std::bad_alloc when
// a tile or the count could not be had.
std::optional<std::string> keep_to_table(const doc::Document& before, doc::Document& after);

// The exact table of a picture made of `colours` (0xRRGGBB, ascending, distinct, at most 256 with
// `clear`), with a transparent entry when `clear`: an entry of `old` whose colour is still there
// keeps its place, as the transparent entry does; the new colours go into the places that fell free,
// in ascending order, then after the end; a transparent entry the old table lacked is white and
// comes last, as Indexed Color makes it; places still free are closed up.
doc::ColorTable rebuilt(const doc::ColorTable& old, std::span<const std::uint32_t> colours, bool clear);

}  // namespace ostrel::engine::indexed_pixels
