#pragma once
// One plane of a surface's rectangle made straight from its tiles band by band, and a layer channel
// written that way into the file: the bytes encode_channel makes of the whole plane, without the
// plane or its encoding ever held whole. The row lengths go in as zeros and are filled in once the
// rows behind them are written. Rows no tile reaches are the surface's default row, made once and
// repeated, so a sparse layer costs what its file holds.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/bands.hpp"
#include "ostrel/base/function_ref.hpp"

#include "ostrel/geom/rect.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cms {
class Transform;
}

namespace ostrel::io::psd_export {

// The tiles of a surface that hold one pixel throughout a rectangle, found once (a tile shared by
// many positions looked at once): a band of rows over such tiles is one row repeated, made once. A
// surface grown by Canvas Size or filled with one colour keeps its tiles this way.
class UniformTiles {
 public:
  UniformTiles(const raster::Surface& surface, const geom::Rect& rect);
  // Whether every tile that `rows` (inside the rectangle) touches holds one pixel there, and, with
  // `same`, all hold the same one.
  bool uniform(const geom::Rect& rows, bool same) const;

 private:
  const raster::Surface& surface_;
  geom::Rect rect_;
  // By stored tile: its one pixel within the rectangle, or none.
  std::map<geom::TileCoord, std::optional<std::span<const std::uint8_t>>> stored_;
};

struct PlaneSource {
  const raster::Surface* surface = nullptr;
  geom::Rect rect;                        // the record's rectangle of it, not empty
  std::size_t plane = 0;                  // which sample of a pixel
  bool invert = false;                    // stored as ink (CMYK colours)
  bool lab16 = false;                     // a and b of 16-bit Lab, rescaled as Photoshop holds them
  const UniformTiles* uniform = nullptr;  // the surface's, when known
  // The colour samples of float pixels go through it first (32-bit light into the file's form).
  const cms::Transform* light = nullptr;
  // Where the rows are made rather than read from the surface's tiles (DeferredPixels::rows): the
  // surface then only gives the format.
  const RowMaker* rows = nullptr;
};

// How rows are made: packed (PackBits), as they are, or as they are with the delta of code 3
// applied along each row (a zlib stream of them follows).
enum class RowForm : std::uint8_t { Packed, Raw, Predicted };

// One band of rows as made: the length of each row and the rows one after another, or for a band
// no tile reaches, the one row they all are and how many times it repeats.
struct RowBand {
  std::span<const std::uint32_t> lengths;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> repeated;
  std::size_t repeats = 0;
};

// Makes the rows of the rectangle band by band on the pool, a few bands at a time, and hands them
// to `take` in row order on the calling thread; `take` may stop the work by failing.
psd::Status make_rows(const PlaneSource& source, RowForm form,
                      base::FunctionRef<psd::Status(const RowBand&)> take);

// How a channel is laid down: 4-byte row lengths in PSB, and a little-endian TIFF's layer data
// holds the compression code and the row lengths in its own byte order.
struct ChannelForm {
  bool psb = false;
  bool little_endian = false;
};

// The channel's compression code, then its data, into `out`: PackBits rows behind their row
// lengths, or one zlib stream of predicted rows at 32 bits. `rows_done` hears the share of the
// rectangle's rows written so far.
psd::Status write_channel(const PlaneSource& source, const ChannelForm& form, psd::ByteOut& out,
                          const std::function<void(float)>& rows_done = {});

// The bytes write_channel writes for a channel of `rect` at most, without reading a pixel.
std::uint64_t channel_bound(const geom::Rect& rect, color::SampleType sample, bool psb);

// The rows of the rectangle in bands that never straddle two tile rows and hold about a mebibyte
// of pixels of `pixel_bytes` each, so that a tall layer gives every worker several.
std::vector<base::Band> row_bands(const geom::Rect& rect, std::size_t pixel_bytes);

// A row length as a file stores it, `width` bytes at `at`.
void put_number(std::uint8_t* at, std::uint64_t v, unsigned width, bool little_endian);

}  // namespace ostrel::io::psd_export
