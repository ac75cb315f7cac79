#pragma once
// The count of what a picture's pixels tell the weights of its save (ContentFacts), made of its
// rows as they come, top to bottom, in bands of any height, each band's rows shared out on the pool.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/codecs/band.hpp"

namespace ostrel::codecs {

// Whether a save as `format` is weighed by what its picture holds (ImageHeader::content).
bool weighs_content(Format format, const EncodeOptions& options);

class ContentCount {
 public:
  // What is counted: every fact, or only how many like blocks a block has (ContentFacts::repeats),
  // the one fact a lossy AVIF's coding settings follow, which reads a share of the rows alone; the
  // others are then the costliest content's.
  enum class Facts { All, Repeats };

  ContentCount(std::uint32_t width, std::uint32_t height, ChannelLayout layout, SampleType sample,
               Facts wanted = Facts::All);

  // The next whole rows, packed in the layout and samples given.
  void add(std::span<const std::uint8_t> rows);
  // Once the last rows are in: the facts, or the costliest content's for samples it does not count
  // (of other layouts than grey and RGB, or half floats).
  ContentFacts facts();

  // What one 16 x 16 block of the picture tells, where it holds 2 to 4 levels.
  struct Blocks {
    std::uint64_t few[2] = {};     // blocks of 2 to 4 levels, of luma and of green
    std::uint64_t varied[2] = {};  // of those, the ones whose levels vary as the AV1 encoder reckons it
  };

 private:
  void count(const std::uint8_t* rows, std::size_t count, const std::uint8_t* above, bool blocks);
  // The likes of the blocks hashed, which are let go of.
  float repeats();

  std::uint32_t width_, height_;
  ChannelLayout layout_;
  SampleType sample_;  // as counted
  bool floats_;        // given as floats, counted as 16-bit samples
  std::size_t row_bytes_;
  bool counted_;
  Facts wanted_;
  std::vector<std::uint8_t> quantised_;  // float rows as 16-bit samples
  std::vector<std::uint8_t> pending_;    // rows short of a whole strip of blocks
  std::vector<std::uint8_t> above_;      // the row above them
  std::uint64_t rows_ = 0, busy_ = 0, short_runs_ = 0, runs_to_eight_ = 0;
  Blocks blocks_;
  std::vector<std::uint64_t> colours_;  // sorted, at most 257
  // The hashes of the 8 x 8 blocks not of one colour, of every `sampled_`th strip of blocks.
  std::vector<std::uint64_t> block_hashes_;
  std::size_t sampled_ = 1;
};

}  // namespace ostrel::codecs
