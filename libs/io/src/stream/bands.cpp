#include "stream/bands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <system_error>

#include "flat/pixels.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/content.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::stream {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

constexpr std::uint64_t BAND_PIXELS = 1 << 20;
// Bands of at most this many bytes wait for the encoder PIPELINE_DEPTH deep.
constexpr std::uint64_t PIPELINE_BAND_BYTES = 1 << 20;
constexpr std::size_t PIPELINE_DEPTH = 3;
std::atomic<std::uint64_t> band_pixel_count{BAND_PIXELS};

// A call into the encoder, whose save was admitted at its weight before the first band: what the
// encoder asks for is not refused half way (a coder refused a block gives up the whole file).
template <class F>
decltype(auto) coding(F&& call) {
  const base::memory_account::Unrefused admitted;
  return call();
}

// Hands the bands to the encoder on a thread of its own, so that the next bands are read or
// rendered while these are encoded. Up to `depth` bands wait there, so that a reader that runs
// ahead of the encoder is not held up by a band that takes the encoder longer (or a thread of the
// machine's that takes its core for a while). The rows are not copied: a band must stay as it is
// until `depth` more bands have been handed over or finish returns.
class Pipelined final : public codecs::BandEncoder {
 public:
  Pipelined(std::unique_ptr<codecs::BandEncoder> inner, std::size_t depth)
      : inner_(std::move(inner)), waiting_(std::max<std::size_t>(1, depth)) {}
  Pipelined(const Pipelined&) = delete;
  Pipelined& operator=(const Pipelined&) = delete;
  ~Pipelined() override {
    if (!thread_.joinable()) return;
    {
      // Under the lock, so that the thread cannot miss it between its test and its wait.
      const std::lock_guard hold(lock_);
      thread_.request_stop();
    }
    changed_.notify_all();
    thread_.join();
  }

  std::expected<void, codecs::CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (!started_) start();
    if (!thread_.joinable()) {
      // Without the thread, the band is written here.
      if (!error_) write(rows);
      if (error_) return std::unexpected(*error_);
      return {};
    }
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return count_ < waiting_.size(); });
    if (error_) return std::unexpected(*error_);
    waiting_[(first_ + count_) % waiting_.size()] = rows;
    ++count_;
    hold.unlock();
    changed_.notify_all();
    return {};
  }

  std::expected<void, codecs::CodecError> finish() override {
    if (thread_.joinable()) {
      std::unique_lock hold(lock_);
      changed_.wait(hold, [&] { return count_ == 0; });
    }
    if (error_) return std::unexpected(*error_);
    return inner_->finish();
  }

 private:
  void start() {
    started_ = true;
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
    }
  }

  // The bands in the order they came; a band leaves the queue once written, so that its rows are
  // not made again while the encoder reads them.
  void run(std::stop_token stop) {
    std::unique_lock hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return count_ > 0 || stop.stop_requested(); });
      if (count_ == 0) return;
      const std::span<const std::uint8_t> rows = waiting_[first_];
      const bool failed = error_.has_value() || stop.stop_requested();
      hold.unlock();
      // After a refusal the bands are only let go (the caller hears of it at its next call), and
      // so are those left when the road ends early.
      if (!failed) write(rows);
      hold.lock();
      first_ = (first_ + 1) % waiting_.size();
      --count_;
      changed_.notify_all();
    }
  }

  // On the thread, or on the caller's without one; the error is read under the lock or after the
  // queue is empty.
  void write(std::span<const std::uint8_t> rows) {
    auto done = coding([&] { return inner_->write_rows(rows); });
    if (!done) {
      const std::lock_guard hold(lock_);
      if (!error_) error_ = std::move(done.error());
    }
  }

  std::unique_ptr<codecs::BandEncoder> inner_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::span<const std::uint8_t>> waiting_;  // a ring of the bands handed over
  std::size_t first_ = 0, count_ = 0;
  std::optional<codecs::CodecError> error_;  // the first band the encoder refused
  bool started_ = false;
  std::jthread thread_;  // last: a band still being written ends first
};

}  // namespace

JobThread::~JobThread() {
  if (!thread_.joinable()) return;
  {
    // Under the lock, so that the thread cannot miss it between its test and its wait.
    const std::lock_guard hold(lock_);
    thread_.request_stop();
  }
  changed_.notify_all();
}

bool JobThread::start(std::function<void()> job) {
  wait();
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    const std::lock_guard hold(lock_);
    job_ = std::move(job);
    busy_ = true;
  }
  changed_.notify_all();
  return true;
}

void JobThread::wait() {
  std::unique_lock hold(lock_);
  changed_.wait(hold, [&] { return !busy_; });
}

void JobThread::run(std::stop_token stop) {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return busy_ || stop.stop_requested(); });
    if (!busy_) return;
    hold.unlock();
    job_();
    hold.lock();
    job_ = nullptr;
    busy_ = false;
    changed_.notify_all();
  }
}

std::uint64_t band_road_bytes(const codecs::ImageHeader& header, codecs::Format format,
                              const codecs::EncodeOptions& options) {
  using base::sat_add;
  using base::sat_mul;
  const std::uint64_t width = std::max<std::uint32_t>(header.width, 1), height = header.height;
  const std::uint64_t rows = std::min<std::uint64_t>(compose::band_rows(header.width, band_pixels()), height);
  const std::uint64_t band = sat_mul(rows, header.row_bytes());
  const std::uint64_t workers = base::weighed_worker_count();
  // The bands made and those the encoder still reads, each kind once more matted; the encoder's
  // copy of a band in the layout it writes.
  const std::uint64_t depth = workers > 1 && band <= PIPELINE_BAND_BYTES ? PIPELINE_DEPTH : 1;
  std::uint64_t held = sat_mul(band, 2 * (depth + 1) + 1);
  // The float pixels being composited (a tile a worker, or the rows of a part where the composite
  // goes by parts), and each worker's buffers of the encoder, which a small picture fills only in part.
  const std::uint64_t tiles = sat_mul(workers, std::uint64_t{COMPOSITE_TILE * COMPOSITE_TILE});
  const std::uint64_t part =
      std::min(std::max({tiles, band_pixels() / 16, width}), sat_mul(rows, width));
  held = sat_add(held, sat_mul(part, std::uint64_t{16}));
  held = sat_add(held, std::min(sat_mul(workers, std::uint64_t{1} << 20), sat_mul(band, std::uint64_t{2})));
  // A band in other samples than the writer takes is copied and converted on its way, through floats
  // where integers of one family do not simply widen or narrow; an OpenEXR writer converts each
  // chunk's rows itself.
  const codecs::fidelity::Plan plan =
      codecs::fidelity::plan(header.sample, header.layout, format, options.dpx_bits);
  if ((plan.sample != header.sample || plan.layout != header.layout) && format != codecs::Format::OpenExr) {
    const std::uint64_t floats = 4 * std::uint64_t{codecs::channels(header.layout) + codecs::channels(plan.layout)};
    const std::uint64_t per_pixel = 2 * std::uint64_t{codecs::bytes_per_pixel(header.layout, header.sample)} + floats +
                                    codecs::bytes_per_pixel(plan.layout, plan.sample);
    held = sat_add(held, sat_mul(sat_mul(rows, width), per_pixel));
  }
  // What the writer holds beside the rows: its own buffers, or the picture it gathers and writes.
  return sat_add(held, codecs::band_encode_held_bytes(header, format, options));
}

std::expected<codecs::ContentFacts, IoError> count_content(BandSource& source, const codecs::ImageHeader& image,
                                                           const std::function<bool()>& stop) {
  codecs::ContentCount count(image.width, image.height, image.layout, image.sample);
  const std::uint32_t band = std::max<std::uint32_t>(1, source.band_rows());
  base::RawBytes scratch;
  for (std::uint32_t y = 0; y < image.height; y += band) {
    if (stop && stop()) return std::unexpected(IoError::cancelled());
    auto rows = source.next(std::min(band, image.height - y), codecs::has_alpha(image.layout), scratch);
    if (!rows) {
      // Back at the top, where the road that reads the rows again meets the error itself.
      (void)source.rewind();
      return std::unexpected(rows.error());
    }
    count.add(rows->bytes);
  }
  if (auto back = source.rewind(); !back) return std::unexpected(back.error());
  return count.facts();
}

std::uint64_t band_pixels() { return band_pixel_count.load(std::memory_order_relaxed); }
void set_band_pixels_for_tests(std::uint64_t pixels) { band_pixel_count.store(pixels ? pixels : BAND_PIXELS); }

bool alpha_below_full(std::span<const std::uint8_t> rows, ChannelLayout layout, SampleType sample, float full) {
  const std::size_t ch = codecs::channels(layout);
  if (sample == SampleType::F32) {
    for (std::size_t i = (ch - 1) * 4; i + 3 < rows.size(); i += ch * 4) {
      float v;
      std::memcpy(&v, rows.data() + i, 4);
      if (!(v >= full)) return true;
    }
    return false;
  }
  if (sample == SampleType::U8) {
    const float least = full * 255.0f;
    for (std::size_t i = ch - 1; i < rows.size(); i += ch)
      if (rows[i] < least) return true;
    return false;
  }
  const float least = full * 65535.0f;
  const std::size_t step = ch * 2;
  for (std::size_t i = (ch - 1) * 2; i + 1 < rows.size(); i += step) {
    std::uint16_t v;
    std::memcpy(&v, rows.data() + i, 2);
    if (v < least) return true;
  }
  return false;
}

bool outside_unit(std::span<const std::uint8_t> rows, codecs::fidelity::Unclipped kept) {
  for (std::size_t i = 0; i + 3 < rows.size(); i += 4) {
    float v;
    std::memcpy(&v, rows.data() + i, 4);
    if (!kept.holds(v)) return true;
  }
  return false;
}

Outcome write_bands(BandSource& source, const Plan& plan, codecs::Format format, const ExportOptions& options,
                    const ExportCallbacks& callbacks, codecs::ByteSink& sink) {
  const codecs::FormatCaps& caps = codecs::format::caps(format);
  const codecs::ImageHeader& full = plan.header;
  const bool source_alpha = codecs::has_alpha(full.layout);
  // The alpha test and the loss warnings below read integer and float samples.
  if (full.sample != SampleType::U8 && full.sample != SampleType::U16 && full.sample != SampleType::F32)
    return TakeWholeRoad{};
  bool alpha = source_alpha && !plan.alpha_unknown && plan.transparent;
  const float full_alpha = flat::detail::full_alpha_in(full.sample, full.layout, format, options.encode.dpx_bits);
  const std::uint32_t band = std::max<std::uint32_t>(1, source.band_rows());
  // A buffer of each kind for every band the encoder may hold and one for the band being made.
  // They live as long as the road, so every band after the first few is made in memory already
  // touched. Small bands (a target that encodes on one thread takes them so) wait for the encoder
  // thread a few deep, for a few megabytes; larger ones one at a time, as do all on one worker.
  const std::size_t depth = base::worker_count() > 1 && full.row_bytes() * band <= PIPELINE_BAND_BYTES
                                ? PIPELINE_DEPTH
                                : std::size_t{1};
  std::vector<base::RawBytes> scratch(depth + 1);
  std::vector<std::vector<std::uint8_t>> matted(depth + 1);
  // A sink that cannot take back what it was given (a pipe) gets the file in one pass: whether the
  // alpha is kept is read from the rows before the first of them is encoded.
  if (!sink.seekable() && source_alpha && plan.alpha_unknown) {
    for (std::uint32_t y = 0; y < full.height && !alpha; y += band) {
      if (callbacks.stop()) return Failed{IoError::cancelled()};
      auto rows = source.next(std::min(band, full.height - y), false, scratch[0]);
      if (!rows) return Failed{rows.error()};
      alpha = rows->transparent;
    }
    if (auto back = source.rewind(); !back) return Failed{back.error()};
  }
  for (int pass = 0;; ++pass) {
    if (pass > 0) {
      if (auto back = source.rewind(); !back) return Failed{back.error()};
      sink.reset();
    }
    // The image the whole road would encode: alpha kept, or dropped because every pixel is opaque,
    // or matted away for a target without alpha.
    codecs::ImageHeader image = full;
    if (!alpha) image.layout = codecs::without_alpha(full.layout);
    if (options.strip_xmp_and_text) {
      image.metadata.xmp.reset();
      image.metadata.text.clear();
    }
    const bool matte = alpha && !caps.alpha;
    codecs::ImageHeader encoded = image;
    if (matte) encoded.layout = codecs::without_alpha(image.layout);
    const codecs::fidelity::Unclipped kept = codecs::fidelity::unclipped(
        codecs::fidelity::plan(encoded.sample, encoded.layout, format, options.encode.dpx_bits).sample);
    for (const codecs::FidelityWarning& loss :
         codecs::fidelity::fidelity_warnings_for(encoded, {}, format, options.encode))
      if (loss.get_if<codecs::FidelityWarning::Unwritable>() || loss.get_if<codecs::FidelityWarning::Oversize>())
        return TakeWholeRoad{};
    const codecs::EncodeOptions begun = flat::detail::strips_within(options.encode, encoded, format, callbacks);
    auto began = coding([&] { return codecs::begin_encode(encoded, format, begun, sink); });
    if (!began) return TakeWholeRoad{};
    std::unique_ptr<codecs::BandEncoder> encoder = std::move(*began);
    // A writer that gathers the rows holds the whole picture: admitted before the first band is made,
    // weighed by what the rows hold where its encoder's working set follows them and the costliest
    // content's weight would not be admitted (else the count would change nothing). One that would
    // write in bands but for a sink that cannot go back (a float Netpbm file) gathers them there.
    codecs::ImageHeader weighed = encoded;
    if (!encoder->streams()) {
      const std::uint64_t gathered = sink.seekable() ? 0 : codecs::unseekable_held_bytes(encoded, format, options.encode);
      const auto held = [&] {
        return base::sat_add(base::sat_add(band_road_bytes(weighed, format, options.encode), plan.rows_held), gathered);
      };
      if (!weighed.content && codecs::weighs_content(format, options.encode) &&
          held() > flat::detail::picture_room(callbacks)) {
        auto counted = count_content(source, image, callbacks.interrupted);
        if (!counted) return Failed{counted.error()};
        weighed.content = *counted;
      }
      if (auto room = flat::detail::admit_picture(held(), callbacks); !room) return Failed{room.error()};
    }
    // One that streams into a sink that cannot go back may gather the file instead: admitted with it.
    if (const std::uint64_t gathered = sink.seekable() ? 0 : codecs::unseekable_held_bytes(encoded, format, options.encode);
        encoder->streams() && gathered > 0) {
      const std::uint64_t held =
          base::sat_add(base::sat_add(band_road_bytes(encoded, format, options.encode), plan.rows_held), gathered);
      if (auto room = flat::detail::admit_picture(held, callbacks); !room) return Failed{room.error()};
    }
    if (encoder->streams() && base::worker_count() > 1)
      encoder = std::make_unique<Pipelined>(std::move(encoder), depth);
    // An encoder that streams writes the file as the bands come; one that gathers them writes it
    // when they are all made.
    const float share = flat::detail::composing_share(weighed, format, options.encode);
    const std::string writing = fmt::format("writing {}", codecs::name(format));
    if (encoder->streams()) {
      callbacks.phase(writing, 0.0f, share);
    } else {
      callbacks.phase("composing", 0.0f, share);
    }

    bool restart = false, below_full = false, outside = false;
    for (std::uint32_t y = 0, k = 0; y < full.height; y += band, k = (k + 1) % scratch.size()) {
      if (callbacks.stop()) return Failed{IoError::cancelled()};
      // A sink that can take no more has lost the file and says why when the file is put in place:
      // the rest is not made.
      if (!sink.ok()) return plan.warnings;
      const std::uint32_t n = std::min(band, full.height - y);
      auto rows = source.next(n, alpha, scratch[k]);
      if (!rows) return Failed{rows.error()};
      if (!alpha && rows->transparent) {
        alpha = true;
        restart = true;
        break;
      }
      std::span<const std::uint8_t> out = rows->bytes;
      if (alpha) below_full = below_full || alpha_below_full(out, image.layout, image.sample, full_alpha);
      if (matte) {
        codecs::ImageHeader rows_header = image;
        rows_header.height = n;
        auto done = flat::matte_over_white(rows_header.with_pixels({out.begin(), out.end()}));
        if (!done) return Failed{done.error()};
        matted[k] = std::move(done->pixels);
        out = matted[k];
      }
      if (image.sample == SampleType::F32) outside = outside || outside_unit(out, kept);
      if (!coding([&] { return encoder->write_rows(out); })) return TakeWholeRoad{};
      callbacks.report(share * static_cast<float>(y + n) / static_cast<float>(full.height));
    }
    if (restart) continue;
    if (!encoder->streams()) callbacks.phase(writing, share, 1.0f);
    std::expected<void, codecs::CodecError> finished;
    {
      const codecs::EncodeWatch watch = callbacks.coding_watch(share, 1.0f);
      const codecs::EncodeWatchScope watching(watch);
      finished = coding([&] { return encoder->finish(); });
    }
    if (!finished) {
      if (callbacks.stop()) return Failed{IoError::cancelled()};
      // The AV1 encoder codes the same picture alike on either road: its refusal is the save's.
      if (format == codecs::Format::Avif) return Failed{IoError::codec(finished.error())};
      return TakeWholeRoad{};
    }

    std::vector<std::string> warnings = plan.warnings;
    if (matte) warnings.push_back(fmt::format("transparency composited over white for {}", base::enum_name(format)));
    codecs::fidelity::PixelFacts facts;
    facts.alpha_below_one = below_full;
    facts.outside_unit = outside;
    for (const codecs::FidelityWarning& loss :
         codecs::fidelity::fidelity_warnings_for(encoded, facts, format, options.encode))
      warnings.push_back(loss.message());
    return warnings;
  }
}

}  // namespace ostrel::io::stream
