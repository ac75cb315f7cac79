#pragma once
// A flat float picture (a float TIFF page, a PFM file, an OpenEXR file's part) exported without
// holding its document: the document the import makes of it is made with its one layer left
// without tiles, and an export that reads it band by band (band_hooks.hpp) has each band's tiles
// built from the decoder's rows just before the band is read, and let go once it is written. The
// pixels, the profile and the warnings, and so the file made, are those the import and the export
// give; the export holds a row of tiles and the bands it makes of them instead of the whole picture.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/io/band_hooks.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {

class FloatBands {
 public:
  // Null where the file is read whole instead: not a picture of float samples the import makes one
  // layer of and the decoder reads by bands (an upright TIFF page without Photoshop layers, a PFM
  // file, the flat part an OpenEXR file opens that the full reader does not decode). `bytes` must
  // outlive it; `callbacks.input_done` hears of the bytes the decoder is done with after each band.
  static std::unique_ptr<FloatBands> open(std::string_view name, std::span<const std::uint8_t> bytes,
                                          const ExportCallbacks& callbacks);
  ~FloatBands();
  FloatBands(const FloatBands&) = delete;
  FloatBands& operator=(const FloatBands&) = delete;

  const doc::Document& document() const noexcept;
  // What the import says of the file: once the export has read every band, what the rows replaced
  // as well (samples that are not finite).
  std::vector<std::string> warnings() const;
  // The hooks an export of document() reads it through. A band fails where the rows do not decode,
  // where a row of tiles would take more than `memory_budget` bytes, and where the export reads the
  // whole canvas at once: the export then stops, and the file is to be read whole, which says what
  // went wrong or holds the picture the road needs.
  BandHooks hooks(std::uint64_t memory_budget);
  // Whether a band failed so.
  bool failed() const noexcept;

 private:
  struct State;
  explicit FloatBands(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::io
