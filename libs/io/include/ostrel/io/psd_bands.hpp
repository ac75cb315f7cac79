#pragma once
// A Photoshop file exported without decoding its layers whole: the document is read from the
// file's structure with its pixel layers left without tiles, and an export that reads it band by
// band (band_hooks.hpp) has each band's tiles decoded from the layers' compressed rows just before
// the band is read, and let go once it is written; one that composites the layers has the rows of
// each part of a band decoded instead, into buffers the compositor reads in place of the tiles.
// The pixels, and so the file made, are those a whole read gives; a flat export holds a band's
// tiles of one layer, or a part's rows of all of them (a few megabytes), instead of every layer.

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

class PsdBands {
 public:
  // Null where the file is read whole instead: not a PSD or PSB file, a structure the whole read
  // refuses (it says why), no layer pixels to decode, or a layer whose rows cannot be decoded one
  // band at a time (a zlib channel, a pixel mask) or whose rendering reads beyond a band (effects,
  // a feathered mask, shapes, smart objects, a CMYK or Lab document), or a layer row that no band
  // reads (above or below the canvas) does not decode. `bytes` must outlive it;
  // `callbacks.input_done` hears of the compressed rows of each band's tiles once they are let go.
  static std::unique_ptr<PsdBands> open(std::string_view name, std::span<const std::uint8_t> bytes,
                                        const ExportCallbacks& callbacks);
  ~PsdBands();
  PsdBands(const PsdBands&) = delete;
  PsdBands& operator=(const PsdBands&) = delete;

  const doc::Document& document() const noexcept;
  // What the reader lost or approximated, as a whole read says it: once the export has read every
  // band, what its rows replaced as well.
  std::vector<std::string> warnings() const;
  // The hooks an export of document() reads it through. A band or part fails where a row does not
  // decode, where its tiles or rows would take more than `memory_budget` bytes, and where the
  // export reads the whole canvas at once (a layered format): the export then stops, and the file
  // is to be read whole, which says what was lost, refuses what cannot be held, or holds the layers
  // no longer than it needs their compressed rows.
  BandHooks hooks(std::uint64_t memory_budget);
  // Whether a band failed so.
  bool failed() const noexcept;

 private:
  struct State;
  explicit PsdBands(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::io
