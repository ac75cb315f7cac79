#pragma once
// The two calls a flat export makes around each band of rows it reads from a document, so that a
// document whose layer pixels are not all in memory (a native bundle loaded lazily) can supply the
// pixels a band needs just before it is read and let them go once it is written.
//
// A band is a rectangle of whole canvas rows, [0, width) × [y0, y1). The export reads the document
// only between `before(band)` and `after(band)`:
//  - bands come top to bottom, one at a time, on the thread that called the export; the document is
//    not read between `after` of one band and `before` of the next;
//  - the rows of a band may depend on layer pixels outside it (effects, filters, masks with a
//    reach): `before` supplies whatever the renderer reads for those rows; after `after` the export
//    needs none of it again, except what the next band's `before` asks for anew;
//  - a pass may start again from the top: when a band shows the first transparent pixel after
//    earlier bands were written without alpha, the file is begun again with alpha, and when an
//    encoder refuses half-way the export is made again the way that needs the whole picture. A new
//    pass calls the hooks again for every band it reads;
//  - a road that reads the document as a whole (a layered format, the native bundle, a duotone
//    export, one layer exported the whole-picture way) announces the whole canvas as one band; an
//    encoder that needs the whole picture still gets it band by band and keeps the rows itself;
//  - an error from `before` stops the export and is returned as it is; `after` is still called for
//    a band whose `before` succeeded;
//  - `done` is called once the export has read its last band and made its file, before the file is
//    given out or put in place: an error from it stops the export as one from `before` does, so a
//    document that is found bad only at its end leaves no file.
// Any of them may be empty; with `before` and `after` empty the export reads the document as it is.
//
// A supplier whose layers' pixels can be held outside their surfaces may give `part` as well: a road
// that composites the document then calls it, and neither `before` nor `after`, for every part of a
// band just before the part is composited, and renders the part with the rows it returns
// (compose::Ctx::rows), which serve until the next call. Parts are rectangles of at most `part_rows`
// whole canvas rows, top to bottom, with passes starting again from the top as bands do; an error
// stops the export as one from `before` does. What is held then does not grow with the layers:
// a few of their rows, where `before` supplies the tiles a whole band of every layer covers.

#include <cstdint>
#include <expected>
#include <functional>

#include "ostrel/geom/rect.hpp"
#include "ostrel/io/io_error.hpp"

namespace ostrel::compose {
class LayerRows;
}

namespace ostrel::io {

struct BandHooks {
  std::function<std::expected<void, IoError>(const geom::Rect& band)> before;
  std::function<void(const geom::Rect& band)> after;
  std::function<std::expected<void, IoError>()> done;
  std::function<std::expected<const compose::LayerRows*, IoError>(const geom::Rect& part)> part;
  std::int32_t part_rows = 0;

  bool empty() const noexcept { return !before && !after && !part; }
  std::expected<void, IoError> enter(const geom::Rect& band) const {
    if (before) return before(band);
    return {};
  }
  void leave(const geom::Rect& band) const {
    if (after) after(band);
  }
};

}  // namespace ostrel::io
