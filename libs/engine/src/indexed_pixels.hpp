#pragma once
// The edit step's hold of an Indexed document's pixels to its colour table.

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine::indexed_pixels {

// An Indexed document stores colours, and its table says which colours there are: every pixel an
// edit wrote into a raster layer of `after` takes the nearest opaque entry of the table, and with a
// transparent entry a pixel is either fully transparent or opaque, as the conversion to Indexed
// Color leaves them. Only the tiles the edit replaced are read, unless the mode or the table itself
// changed; fully transparent pixels stay as they are, so that the Color Table command's hidden
// colours come back when their entry stops being the transparent one. Nothing happens outside
// Indexed mode or without a table of 1 to 256 entries. std::bad_alloc when a tile could not be had.
void keep_to_table(const doc::Document& before, doc::Document& after);

}  // namespace ostrel::engine::indexed_pixels
