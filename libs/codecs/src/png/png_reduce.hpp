#pragma once
// The smaller form an 8-bit picture's pixels let the PNG writer store it in, found while its rows
// pass, as ImageMagick and the PNG optimisers choose it: a colour picture of at most 256 colours as
// a palette (at the fewest bits its count allows, its alpha in tRNS), a grey picture at 1, 2 or 4
// bits where every level allows. Both decode to the same pixels in the same colours (a colour
// picture is not stored grey: a grey file is read in the grey working space, not in the picture's
// RGB one). The rows are kept in that form meanwhile (a byte a pixel), so that a writer whose rows
// arrive a band at a time can write the file once the form is known; the first row that shows the
// picture has no smaller form ends the scan, which a photograph's first pixels do.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs::png {

// The most pixels a picture may have to be stored in a smaller form: what a writer holds of a
// picture whose form is not known yet stays at a byte for each of them.
constexpr std::uint64_t MOST_REDUCED_PIXELS = std::uint64_t{1} << 25;

// The form the rows are written in: the IHDR colour type and bit depth, the palette (its RGB
// entries, and the alpha of the first ones for a picture with alpha), and the packed row's bytes.
// Every row is unfiltered: a palette index or a packed level says nothing of its neighbours.
struct Form {
  std::uint8_t colour = 0;
  std::uint8_t depth = 8;
  std::vector<std::uint8_t> plte, trns;
  std::uint64_t row_bytes = 0;
};

class Reducer {
 public:
  // For a picture of 8-bit samples in the layout (Gray, Rgb or Rgba) and width.
  Reducer(ChannelLayout layout, std::uint32_t width);

  // Takes the next whole rows. False once the rows show that the picture has no smaller form; the
  // rows of that call are then not taken, and no more are.
  bool add(std::span<const std::uint8_t> rows);
  std::uint64_t rows() const noexcept { return rows_; }

  // Rows [first, first + count) of those taken, in the picture's own layout; after a failed add
  // too, for a writer that then writes them as they are.
  void restore(std::uint64_t first, std::uint64_t count, std::uint8_t* out) const;

  // The form of the rows taken (no add failed).
  Form form() const;
  // The rows taken in that form, packed to its depth; the reducer keeps none of them.
  std::vector<std::uint8_t> take_rows(const Form& form);

 private:
  // The palette index of a colour, added when new; -1 once the palette is full.
  int index_of(std::uint32_t key);
  bool levels(std::span<const std::uint8_t> rows);
  bool colours(std::span<const std::uint8_t> rows);

  ChannelLayout layout_;
  std::uint32_t width_;
  std::uint32_t channels_;
  bool failed_;
  std::uint64_t rows_ = 0;
  std::vector<std::uint8_t> held_;  // grey levels, or palette indices
  std::array<bool, 256> level_seen_{};
  std::vector<std::array<std::uint8_t, 4>> palette_;  // RGBA, in the order the colours came
  std::array<std::uint32_t, 512> keys_{};
  std::array<std::int16_t, 512> slots_{};
  std::uint32_t last_key_ = 0;
  int last_index_ = -1;
};

}  // namespace ostrel::codecs::png
