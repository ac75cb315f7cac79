#pragma once
// The band road of a flat export: a source hands out the rows of the flat image from the top, the
// driver adapts them to the target (alpha kept, dropped or matted) and feeds a band encoder. Whether
// the image keeps its alpha is known up front when the source can tell cheaply; otherwise the rows
// are written without it while every pixel seen is opaque, and the file is begun again with alpha
// when a band shows the first transparent pixel.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io::stream {

// Pixels a source band holds about (1,048,576): small enough that a band of float RGBA stays near
// 16 MiB, large enough that the encoders' own bands keep every worker busy.
std::uint64_t band_pixels();
// Test hook: smaller bands, so small pictures cross several (0: the default again).
void set_band_pixels_for_tests(std::uint64_t pixels);
// The side of the tiles a composited band is rendered in, each worker holding the floats of one:
// smaller than the compositor's usual tile, since every worker keeps the scratch of the largest tile
// it composited with effects (several float planes of it) for as long as it lives, and the smaller
// tiles cost next to nothing more.
inline constexpr std::int32_t COMPOSITE_TILE = 64;

// One thread for the life of a road that runs a job at a time beside the caller: the next band read
// while this one is made, or this one written while the next is made. Made for the first job;
// without a thread to be had, start() says so and the caller does the job itself.
class JobThread {
 public:
  JobThread() = default;
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;
  ~JobThread();

  // Whether `job` was handed to the thread (once the job before it has run); it runs there while
  // the caller goes on.
  bool start(std::function<void()> job);
  // Until the job handed over last has run.
  void wait();

 private:
  void run(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false;
  std::jthread thread_;  // last: it stops first
};

// Rows a source handed out: in its own memory or in the scratch it was given.
struct Rows {
  std::span<const std::uint8_t> bytes;
  bool transparent = false;  // a pixel among them is not opaque
};

class BandSource {
 public:
  virtual ~BandSource() = default;
  // Rows per band, for bands that keep the workers busy and the memory small.
  virtual std::uint32_t band_rows() const = 0;
  // Back to the top, for a second pass.
  virtual std::expected<void, IoError> rewind() = 0;
  // The next `count` rows, with the alpha sample or without it (then every one of them must be
  // opaque, or `transparent` says that one is not). The rows are written into the scratch or lie in
  // memory that outlives the road: the encoder may still read a few bands behind the one being
  // made. The scratch is one of a few that take turns, its room kept, and comes unfilled: rows
  // written into it are written whole.
  virtual std::expected<Rows, IoError> next(std::uint32_t count, bool alpha, base::RawBytes& scratch) = 0;
};

// What the rows become and what was lost on the way there.
struct Plan {
  // The image with the alpha sample when the source may carry one: its metadata and profile are
  // those the export writes.
  codecs::ImageHeader header;
  // Whether the image keeps its alpha is decided by the rows (else `transparent` tells).
  bool alpha_unknown = true;
  bool transparent = false;
  // The export's warnings before the target's own, in order.
  std::vector<std::string> warnings;
  // What making the rows holds beside the bands band_road_bytes counts (a composite's effect maps),
  // weighed with them.
  std::uint64_t rows_held = 0;
};

// Why the band road stopped: an error to pass on as it is (the source's, which the whole road gives
// too, or an interrupt), or an encoder that refused, which leaves it to the whole road to say what
// happens.
struct Failed {
  IoError error;
};
struct TakeWholeRoad {};
using Outcome = std::variant<std::vector<std::string>, Failed, TakeWholeRoad>;

// Whether an alpha sample of these packed rows (the last sample of each pixel) is below `full` of
// full scale: the least alpha the file written holds as full (codecs::fidelity::full_alpha).
bool alpha_below_full(std::span<const std::uint8_t> rows, codecs::ChannelLayout layout, codecs::SampleType sample,
                      float full);
// Whether a sample of these packed float rows lies where the file clips it or is not a number.
bool outside_unit(std::span<const std::uint8_t> rows, codecs::fidelity::Unclipped kept);

// What the band road holds at its peak beside the document for an image of this header (its alpha
// included) written as `format`: the bands being made and encoded, and what the writer holds beside
// them (codecs::band_encode_held_bytes): its own buffers, or the whole picture it gathers.
std::uint64_t band_road_bytes(const codecs::ImageHeader& header, codecs::Format format,
                              const codecs::EncodeOptions& options);

// What the rows of `image` (its layout saying whether they carry their alpha) hold, for the weight
// of a writer whose working set follows them: read from the top and the source rewound, also when
// a band cannot be made.
std::expected<codecs::ContentFacts, IoError> count_content(BandSource& source, const codecs::ImageHeader& image,
                                                           const std::function<bool()>& stop);

// Writes the image into the sink; the warnings are the export's and the target's own, in the order
// the whole road gives them. Interrupts and progress are asked between bands.
Outcome write_bands(BandSource& source, const Plan& plan, codecs::Format format, const ExportOptions& options,
                    const ExportCallbacks& callbacks, codecs::ByteSink& sink);

}  // namespace ostrel::io::stream
