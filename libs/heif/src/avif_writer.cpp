// AVIF files through libheif's AV1 encoder. The rows go straight into the picture a coder takes
// (coding_apart.hpp), so the caller never holds a second copy of it; in the coder libheif takes it
// over, aom codes it, and the colour boxes, the alpha plane and the metadata items are libheif's. An
// 8-bit lossy picture is turned into the 4:2:0 YCbCr planes aom codes (and its alpha plane) here,
// band by band on the pool, with the very arithmetic libheif would spend on it at the end on one
// thread; the others go in as RGB and libheif turns them.

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "coding_apart.hpp"
#include "libheif_api.hpp"
#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::heif {
namespace {

using detail::lib;

HeifError failed(const heif_error& e) {
  return {HeifError::Kind::Encode, e.message ? e.message : "unknown error"};
}

// libheif's parameter range for the aom plugin's thread count.
constexpr unsigned MAX_ENCODER_THREADS = 16;

// The tiles AV1 cuts a picture into at the least, as the encoder reckons them (a tile is at most
// 4096 samples wide and 4096 x 2304 in all, their counts across and in all powers of two), halved:
// never more groups than tiles, which aom does not take (it stops the process).
unsigned tile_groups(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint64_t MAX_TILE_WIDTH = 4096, MAX_TILE_AREA = 4096 * 2304;
  unsigned across = 0, all = 0;
  while ((MAX_TILE_WIDTH << across) < width) ++across;
  while ((MAX_TILE_AREA << all) < std::uint64_t{width} * height) ++all;
  return (1u << std::max(across, all)) / 2;
}

// The most bytes of one picture the HEIF library reads (its security limit): a file that codes to
// more would open nowhere.
constexpr std::size_t MOST_READ_BYTES = std::size_t{512} << 20;

// What one encode holds, measured with bench/avif_memory.sh on Debian 12 (libheif 1.15.1, libaom
// 3.6.0): the peak resident memory of saving a document as AVIF less that of saving it as PPM, at
// 256², 1000², 2000² and 4000² pixels. The picture is testdata's jpeg/iptc.jpg laid side by side,
// the costliest of the contents tried (photos, enlargements, flat fills, stripes, zone plates): its
// smooth sky makes aom keep far more than a textured photo does (jpeg/orientation/Landscape_1.jpg
// laid side by side takes 318 MiB lossy and 634 MiB lossless at 4000²), and the figure must hold
// for any picture. Encoder threads (1 to 15) change it by under 2 %. Peak beyond the PPM save, MiB,
// and its growth between 2000² and 4000²:
//
//                   2000² lossy  4000² lossy  a pixel   2000² lossless  4000² lossless  a pixel
//   8-bit RGB           410         1406       87.0 B        437             1508        93.6 B
//   8-bit RGBA          420         1447       89.7 B        463             1596        99.0 B
//   12-bit RGB          447         1497       91.8 B        481             1714       107.7 B
//   12-bit RGBA         483         1692      105.6 B        522             1919       122.1 B
//
// Beside the bytes a pixel there is a part that grows to about 80 MB by a megapixel and then
// stays (the whole peak is 15 to 21 MiB at 256², 163 to 192 MiB at 1000²). The figures below add
// about 5 % to the growth and take that part as 16 MiB and 96 bytes a pixel, at most 96 MiB; every
// measured peak lies under them, and so do the 8-bit lossy saves at 5600² (2632 MiB for RGB, 2797
// MiB for RGBA), which show the growth staying as it is beyond 4000².
constexpr std::uint64_t MIB = 1 << 20;
// Bytes a pixel by [12-bit][alpha][lossless].
constexpr std::uint64_t PEAK_PER_PIXEL[2][2][2] = {{{92, 99}, {95, 104}}, {{97, 113}, {111, 128}}};
constexpr std::uint64_t PEAK_BASE = 16 * MIB, PEAK_BASE_PER_PIXEL = 96, PEAK_BASE_MAX = 96 * MIB;
// Those figures are of screen content, which aom codes with copies of blocks and hash tables of
// every block for them (the picture above is taken for it: its sky's blocks hold a few levels). Other
// content holds far less, the more the busier it is (its pixels unlike their neighbours): 8-bit
// RGB at 8000², lossy, one colour 12.3 bytes a pixel, a sky's gradient 13.6, a photo 18.8 and
// noise 21.4; lossless 21.4, 24.0, 40 and 53.4. 12-bit RGB, lossy, one colour 20.7 and noise 31
// (28.4 at 4000²); lossless 34.8 and 72.2 (81 at 4000²). A pixel of RGB, as none busy and all
// busy; alpha takes what it takes more above.
constexpr double PLAIN_PER_PIXEL[2][2][2] = {{{15, 23}, {25, 55}},
                                             {{23, 34}, {40, 85}}};  // [12-bit][lossless][busy]
// The share of busy pixels a pixel in a short run counts as (see peak_bytes), and the least share
// of them a lossless picture of runs to eight like pixels counts as.
constexpr double SHORT_RUNS_BUSY = 0.6, RUNS_TO_EIGHT_BUSY = 0.55;
// The figures above are of a coder on 15 threads. Each thread holds buffers of its own, which
// content other than screen content shows: noise, random colours in runs of three or four and in
// 2 x 2 blocks, at 3000² and 6000², lossy and lossless, held from 2 to 10 % more of the whole save
// on fifteen threads than on two; a 300th of the figure a thread is the least of them.
constexpr std::uint64_t MEASURED_THREADS = 15, THREAD_SHARE = 300;

// Full-range BT.601 YCbCr from 8-bit RGB or RGBA as libheif makes it for aom (Debian 12's 1.15; the tests
// hold our planes' file beside the one libheif makes of the RGB itself): the weights derived in
// single precision from Kr and Kb as it derives them, each sample the float sum of three products
// taken in the same order, rounded by adding one half and truncating; a chroma sample is made of
// the red, green and blue of its 2 × 2 block each averaged in integers (truncated), the last
// column and row standing in for those past an odd edge. Every product is one of 256 a channel,
// so they are tabled, and the sums stay float in the same order: every sample is the one libheif
// would write, and the file does not change with the road the picture took.
struct YcbcrTables {
  float y[3][256], cb[3][256], cr[3][256];
  YcbcrTables() {
    const float kr = 0.299f, kb = 0.114f, kg = 1 - kr - kb;
    const float w[3][3] = {{kr, kg, kb},
                           {-kr / (1 - kb) / 2, -kg / (1 - kb) / 2, 0.5f},
                           {0.5f, -kg / (1 - kr) / 2, -kb / (1 - kr) / 2}};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) {
        y[c][v] = static_cast<float>(v) * w[0][c];
        cb[c][v] = static_cast<float>(v) * w[1][c];
        cr[c][v] = static_cast<float>(v) * w[2][c];
      }
  }
};

inline std::uint8_t to_sample(float v) {
  const long rounded = static_cast<long>(v + 0.5f);
  return static_cast<std::uint8_t>(std::clamp(rounded, 0L, 255L));
}

// Pixels of C samples (RGB or RGBA); the alpha, where there is one, goes to its own plane as it is.
template <std::size_t C>
void luma_row(const YcbcrTables& t, const std::uint8_t* rgb, std::uint8_t* out, std::uint8_t* alpha,
              std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, rgb += C)
    out[x] = to_sample(t.y[0][rgb[0]] + t.y[1][rgb[1]] + t.y[2][rgb[2]]);
  if constexpr (C == 4) {
    rgb -= C * width;
    for (std::size_t x = 0; x < width; ++x) alpha[x] = rgb[C * x + 3];
  }
}

// One chroma row from the two picture rows above it (the same row twice below an odd bottom).
template <std::size_t C>
void chroma_row(const YcbcrTables& t, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* cb,
                std::uint8_t* cr, std::size_t width) {
  const auto put = [&](std::size_t x, std::size_t left, std::size_t right) {
    const unsigned r = (top[left] + top[right] + bottom[left] + bottom[right]) / 4u;
    const unsigned g = (top[left + 1] + top[right + 1] + bottom[left + 1] + bottom[right + 1]) / 4u;
    const unsigned b = (top[left + 2] + top[right + 2] + bottom[left + 2] + bottom[right + 2]) / 4u;
    cb[x] = to_sample(t.cb[0][r] + t.cb[1][g] + t.cb[2][b] + 128);
    cr[x] = to_sample(t.cr[0][r] + t.cr[1][g] + t.cr[2][b] + 128);
  };
  const std::size_t pairs = width / 2;
  for (std::size_t x = 0; x < pairs; ++x) put(x, 2 * C * x, 2 * C * x + C);
  if (width % 2 != 0) put(pairs, 2 * C * pairs, 2 * C * pairs);
}

const YcbcrTables& ycbcr_tables() {
  static const YcbcrTables tables;
  return tables;
}

// libaom looks for a block to copy among the blocks of the picture that hash alike, all of them: a
// picture of like blocks all over has it compare each block with a share of all the others. A
// one-pixel checkerboard of 1000² took 14 s of one core losslessly and 45 s at quality 60 (0.2 and
// 0.1 s without copies), each doubling of its side four times as long. Past this many likes a
// block on average, the encoder is told not to look; text, whose glyphs repeat at every offset,
// has a few.
constexpr float MOST_REPEATS = 64;
// The share of busy pixels (unlike both neighbours) from which a picture is a photo or noise to
// the lossless coder: a photo has four in five and more. Speed 8 codes a 3 MP photo losslessly
// into 0.1 % more bytes than speed 6, in 57 % of its time; a sky's gradient (few busy pixels) into
// 2.3 times the bytes, a posterized photo (half of them busy) 1.35 times.
constexpr float BUSY_PHOTO = 0.7f;

// Rows converted on one task: enough to outweigh handing them out.
constexpr std::size_t ROWS_A_TASK = 16;

}  // namespace

struct AvifWriter::State {
  AvifHeader header;
  AvifEncodeOptions options;
  // The picture, in the file shared with its coder once the first rows come; its one interleaved
  // RGB plane, or its YCbCr planes (Y, Cb, Cr, and alpha where the picture has it) and the last row
  // handed over while the row it shares its chroma with has yet to come.
  std::optional<detail::SharedPicture> shared;
  std::uint8_t* plane = nullptr;
  std::size_t stride = 0;
  bool ycbcr = false;
  std::uint8_t* planes[4] = {};
  std::size_t strides[4] = {};
  std::vector<std::uint8_t> unpaired;
  bool lossless = false;
  std::size_t row_in = 0;  // bytes of one row as handed over
  std::uint32_t rows_written = 0;
  unsigned threads = 1;  // the encoder's

  std::expected<void, HeifError> make_picture();
  void convert_rows(std::span<const std::uint8_t> rows);
};

AvifWriter::Tuning AvifWriter::tuning(const AvifEncodeOptions& options,
                                      std::optional<Content> content) noexcept {
  Tuning out;
  if (!content) return out;
  if (content->repeats > MOST_REPEATS) {
    // Palettes and directional prediction code a pattern repeated all over in a few bytes; without
    // copies of blocks, the effort one step up finds a file far under the PNG of it in seconds
    // (3000² of a one-pixel checkerboard: 26 KB in 5.5 s of one core, against 46 KB at speed 6).
    out.block_copies = false;
    if (options.lossless) out.speed = 5;
  } else if (options.lossless && !content->copies && content->busy >= BUSY_PHOTO) {
    // A busy picture coded losslessly takes no fewer bytes from the search speeds 6 and 7 add.
    out.speed = 8;
  }
  return out;
}

std::uint64_t AvifWriter::peak_bytes(const AvifHeader& header, const AvifEncodeOptions& options,
                                     std::optional<Content> content) noexcept {
  // The encoder's frames are of whole 64-pixel superblocks: a picture a few pixels high holds what
  // one 64 high does (32768 x 1 of noise, losslessly: 112 MiB beyond the PPM save, where its own
  // pixels would weigh it at 20).
  const auto blocks = [](std::uint32_t side) { return (std::uint64_t{side} + 63) / 64 * 64; };
  const std::uint64_t pixels = base::sat_mul(blocks(header.width), blocks(header.height));
  const std::uint64_t part =
      std::min(base::sat_add(PEAK_BASE, base::sat_mul(pixels, PEAK_BASE_PER_PIXEL)), PEAK_BASE_MAX);
  const std::uint64_t copied = PEAK_PER_PIXEL[header.wide][header.alpha][options.lossless];
  // Without copies of blocks the encoder keeps no hash tables of them.
  if (!content || (content->copies && tuning(options, content).block_copies))
    return base::sat_add(part, base::sat_mul(pixels, copied));
  // In sixteenths of a byte a pixel.
  const double* plain = PLAIN_PER_PIXEL[header.wide][options.lossless];
  // Pixels in short runs are held for as a busy picture's are, near enough: random colours three
  // or four to a run, or in 2 x 2 blocks, a quarter to a third of them busy, took 43 to 54 bytes a
  // pixel of 8-bit RGB losslessly at 3000², where busy pixels alone would weigh them at 35.
  // Losslessly, random colours five to eight to a run, an eighth to a fifth of them busy, took 42
  // to 51 bytes a pixel at 3000² (the odd runs the most), about as many as those in shorter runs.
  const double runs = options.lossless ? RUNS_TO_EIGHT_BUSY * content->runs_to_eight : 0.0;
  const double busy = std::clamp(
      std::max({static_cast<double>(content->busy), SHORT_RUNS_BUSY * content->short_runs, runs}), 0.0, 1.0);
  const double rgb = PEAK_PER_PIXEL[header.wide][0][options.lossless];
  const auto sixteenths =
      static_cast<std::uint64_t>(16 * (plain[0] + (plain[1] - plain[0]) * busy) * copied / rgb + 1);
  const std::uint64_t measured = base::sat_mul(pixels, sixteenths) / 16;
  const std::uint64_t threads = std::max(options.threads, 1u);
  const std::uint64_t per_thread = measured / THREAD_SHARE;
  const std::uint64_t held = threads >= MEASURED_THREADS
                                 ? base::sat_add(measured, base::sat_mul(per_thread, threads - MEASURED_THREADS))
                                 : measured - per_thread * (MEASURED_THREADS - threads);
  return base::sat_add(part, held);
}

AvifWriter::AvifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AvifWriter::AvifWriter(AvifWriter&&) noexcept = default;
AvifWriter& AvifWriter::operator=(AvifWriter&&) noexcept = default;
AvifWriter::~AvifWriter() = default;

std::expected<AvifWriter, HeifError> AvifWriter::begin(const AvifHeader& header,
                                                       const AvifEncodeOptions& options) {
  // The library codes in the coder, but a save it cannot make is refused before a pixel is made.
  if (const auto& loaded = detail::libheif(); !loaded)
    return std::unexpected(HeifError{HeifError::Kind::Unsupported, loaded.error()});
  if (!lib().heif_have_encoder_for_format(heif_compression_AV1))
    return std::unexpected(
        HeifError{HeifError::Kind::Unsupported, "the HEIF library of this build has no AV1 encoder"});
  auto state = std::make_unique<State>();
  state->header = header;
  state->options = options;
  state->ycbcr = !header.wide && !options.lossless;
  state->lossless = options.lossless;
  state->row_in = std::size_t{header.width} * (header.alpha ? 4 : 3) * (header.wide ? 2 : 1);
  state->threads = std::clamp(options.threads, 1u, MAX_ENCODER_THREADS);
  return AvifWriter(std::move(state));
}

// The picture is made when its first rows come, so that a writer begun and then refused (for the
// memory the whole picture takes) has taken none.
std::expected<void, HeifError> AvifWriter::State::make_picture() {
  auto made = detail::SharedPicture::make(header, ycbcr);
  if (!made) return std::unexpected(std::move(made.error()));
  shared.emplace(std::move(*made));
  if (ycbcr) {
    for (std::uint32_t i = 0; i < shared->head().planes; ++i) {
      planes[i] = shared->plane(static_cast<int>(i));
      strides[i] = shared->stride(static_cast<int>(i));
    }
    try {
      unpaired.reserve(row_in);
    } catch (const std::bad_alloc&) {
      return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the picture"});
    }
  } else {
    plane = shared->plane(0);
    stride = shared->stride(0);
  }
  return {};
}

std::expected<void, HeifError> AvifWriter::write_rows(std::span<const std::uint8_t> rows) {
  State& s = *state_;
  if (!s.shared && !rows.empty()) {
    if (auto made = s.make_picture(); !made) return made;
  }
  if (rows.size() % s.row_in != 0 || rows.size() / s.row_in > s.header.height - s.rows_written)
    return std::unexpected(HeifError{HeifError::Kind::Encode, "rows do not match the image"});
  if (s.ycbcr) {
    s.convert_rows(rows);
    return {};
  }
  const std::size_t n = rows.size() / s.row_in;
  for (std::size_t r = 0; r < n; ++r) {
    const std::uint8_t* in = rows.data() + r * s.row_in;
    std::uint8_t* out = s.plane + std::size_t{s.rows_written} * s.stride;
    if (!s.header.wide) {
      std::memcpy(out, in, s.row_in);
    } else {
      // 16-bit samples to the written depth, rounded to nearest.
      constexpr std::uint32_t top = (1u << AVIF_HIGH_BITS) - 1;
      for (std::size_t i = 0; i < s.row_in; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, in + i, 2);
        const auto narrow = static_cast<std::uint16_t>((std::uint32_t{v} * top + 32767) / 65535);
        std::memcpy(out + i, &narrow, 2);
      }
    }
    ++s.rows_written;
  }
  return {};
}

void AvifWriter::State::convert_rows(std::span<const std::uint8_t> rows) {
  const YcbcrTables& t = ycbcr_tables();
  const std::size_t n = rows.size() / row_in, first = rows_written, height = header.height;
  const auto row = [&](std::size_t y) {
    return y < first ? unpaired.data() : rows.data() + (y - first) * row_in;
  };
  const auto convert = [&]<std::size_t C>(std::size_t r0, std::size_t r1) {
    for (std::size_t y = first + r0; y < first + r1; ++y) {
      luma_row<C>(t, row(y), planes[0] + y * strides[0], planes[3] + y * strides[3], header.width);
      if (y % 2 == 0 && y + 1 < height) continue;
      const std::size_t top = y - y % 2;
      chroma_row<C>(t, row(top), row(y), planes[1] + top / 2 * strides[1], planes[2] + top / 2 * strides[2],
                    header.width);
    }
  };
  base::parallel_for_ranges(n, ROWS_A_TASK, [&](std::size_t r0, std::size_t r1) {
    if (header.alpha) {
      convert.template operator()<4>(r0, r1);
    } else {
      convert.template operator()<3>(r0, r1);
    }
  });
  rows_written += static_cast<std::uint32_t>(n);
  if (n > 0 && rows_written % 2 != 0 && rows_written < height) {
    const std::uint8_t* last = row(rows_written - 1);
    unpaired.assign(last, last + row_in);
  }
}

namespace {

// The seconds aom takes over a megapixel on one thread, lossless, measured on 2000² and 4000²
// pictures (Debian 12, libaom 3.6.0, at the speeds tuning() gives): 0.6 for noise, random colours
// in runs and a blurred enlargement (0.5), 0.14 for a flat fill, 0.33 for a smooth gradient.
constexpr double LOSSLESS_BUSY_SECONDS = 0.6;
constexpr double LOSSLESS_FLAT_SECONDS = 0.15;
// Of the pixels unlike both their neighbours, the share from which a picture codes as slowly as
// noise: random colours in runs of five along a row (a fifth of them) do.
constexpr double BUSY_AS_NOISE = 0.2;
// Lossy: a megapixel a second on one thread.
constexpr double LOSSY_SECONDS = 1.0;

}  // namespace

double AvifWriter::expected_seconds(const AvifHeader& header, const AvifEncodeOptions& options,
                                    std::optional<Content> content) noexcept {
  const double megapixels = static_cast<double>(header.width) * header.height / 1e6;
  double per_megapixel = LOSSY_SECONDS;
  if (options.lossless) {
    const double busy =
        content ? std::clamp(std::max(content->busy, content->short_runs) / BUSY_AS_NOISE, 0.0, 1.0) : 1.0;
    per_megapixel = LOSSLESS_FLAT_SECONDS + (LOSSLESS_BUSY_SECONDS - LOSSLESS_FLAT_SECONDS) * busy;
  }
  // aom's threads code the tiles side by side: a picture of one tile takes about as long on one
  // thread as on sixteen (2000² of noise: 2.6 s on one, 2.1 on four; 4000², two tiles: 9.5 and 4.7).
  const unsigned tiles = std::max(1u, 2 * tile_groups(header.width, header.height));
  const unsigned threads = std::clamp(options.threads, 1u, MAX_ENCODER_THREADS);
  return std::max(0.1, megapixels * per_megapixel / std::min(threads, tiles));
}

std::expected<std::vector<std::uint8_t>, HeifError> AvifWriter::finish(std::optional<Content> content,
                                                                       const Watch& watch) {
  State& s = *state_;
  if (s.rows_written != s.header.height || !s.shared)
    return std::unexpected(HeifError{HeifError::Kind::Encode, "rows do not match the image"});
  detail::CodingPlan plan;
  plan.width = s.header.width;
  plan.height = s.header.height;
  plan.alpha = s.header.alpha;
  plan.wide = s.header.wide;
  plan.lossless = s.lossless;
  plan.ycbcr = s.ycbcr;
  plan.quality = static_cast<std::uint8_t>(std::clamp<int>(s.options.quality, 1, 100));
  plan.threads = s.threads;
  if (const Tuning tuned = tuning(s.options, content); tuned != Tuning{}) {
    plan.tuned = 1;
    plan.speed = tuned.speed;
    plan.block_copies = tuned.block_copies;
  }
  const detail::TestCodings tests = detail::test_codings();
  plan.hold = tests.hold && watch.stop;
  // Where the memory account bounds the process, the coder is bounded by what its coding is
  // weighed at, which the account holds meanwhile.
  AvifEncodeOptions weighed = s.options;
  weighed.threads = s.threads;
  if (tests.limit > 0) {
    plan.limit = tests.limit;
  } else if (base::memory_account::fed() && base::memory_account::ceiling() != base::memory_account::NO_CEILING) {
    plan.limit = peak_bytes(s.header, weighed, content);
  }
  auto coded = detail::code_apart(std::move(*s.shared), plan, watch, expected_seconds(s.header, weighed, content));
  s.shared.reset();
  if (!coded) return coded;
  if (coded->size() > MOST_READ_BYTES)
    return std::unexpected(
        HeifError{HeifError::Kind::Limit,
                  fmt::format("the picture codes to {} MB, past the {} MB of one picture that HEIF "
                              "readers take",
                              coded->size() >> 20, MOST_READ_BYTES >> 20)});
  return coded;
}

namespace detail {
namespace {

struct ContextDeleter {
  void operator()(heif_context* c) const { lib().heif_context_free(c); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { lib().heif_image_release(i); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* e) const { lib().heif_encoder_release(e); }
};
struct NclxDeleter {
  void operator()(heif_color_profile_nclx* n) const { lib().heif_nclx_color_profile_free(n); }
};

std::optional<std::vector<std::uint8_t>> piece_of(std::span<const std::uint8_t> file, const Piece& piece) {
  if (!piece.present) return std::nullopt;
  return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(piece.at),
                                   file.begin() + static_cast<std::ptrdiff_t>(piece.at + piece.size));
}

}  // namespace

Coded code_shared(const SharedHead& head, std::span<const std::uint8_t> file, void (*taken)()) {
  const CodingPlan& plan = head.plan;
  if (const auto& loaded = libheif(); !loaded)
    return std::unexpected(HeifError{HeifError::Kind::Unsupported, loaded.error()});
  std::unique_ptr<heif_context, ContextDeleter> context(lib().heif_context_alloc());
  if (!context) return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate a HEIF context"});
  std::unique_ptr<heif_color_profile_nclx, NclxDeleter> described(lib().heif_nclx_color_profile_alloc());
  if (!described)
    return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate a colour description"});
  // What the file keeps beside the picture, taken before the shared file goes.
  const std::optional<std::vector<std::uint8_t>> icc = piece_of(file, head.icc);
  const std::optional<std::vector<std::uint8_t>> exif = piece_of(file, head.exif);
  const std::optional<std::vector<std::uint8_t>> xmp = piece_of(file, head.xmp);
  // The colour description states the matrix the RGB is coded with: BT.601 for lossy files (what
  // a file without one is read with), identity for lossless ones, whose samples must come back
  // exact. Beside a profile the primaries and transfer are left unspecified: the profile says them.
  heif_color_profile_nclx& nclx = *described;
  nclx.color_primaries = icc ? heif_color_primaries_unspecified : heif_color_primaries_ITU_R_BT_709_5;
  nclx.transfer_characteristics =
      icc ? heif_transfer_characteristic_unspecified : heif_transfer_characteristic_IEC_61966_2_1;
  nclx.matrix_coefficients =
      plan.lossless ? heif_matrix_coefficients_RGB_GBR : heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx.full_range_flag = 1;

  heif_encoder* raw_encoder = nullptr;
  heif_error e = lib().heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &raw_encoder);
  const std::unique_ptr<heif_encoder, EncoderDeleter> encoder(raw_encoder);
  if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  if (plan.lossless) {
    // As heif-enc's lossless recipe has it: lossless mode, no chroma subsampling (and the identity
    // matrix above), the alpha plane lossless too.
    e = lib().heif_encoder_set_lossless(raw_encoder, 1);
    if (e.code == heif_error_Ok) e = lib().heif_encoder_set_parameter_string(raw_encoder, "chroma", "444");
    if (e.code == heif_error_Ok) e = lib().heif_encoder_set_parameter_boolean(raw_encoder, "lossless-alpha", 1);
  } else {
    e = lib().heif_encoder_set_lossy_quality(raw_encoder, plan.quality);
  }
  if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  if (e = lib().heif_encoder_set_parameter_integer(raw_encoder, "threads", static_cast<int>(plan.threads));
      e.code != heif_error_Ok)
    return std::unexpected(failed(e));
  // aom writes the size of a tile group in four bytes of LEB128, which hold less than 256 MiB, and
  // stops the process where a group's coded bytes pass that (12000² of noise, coded losslessly,
  // takes 585 MiB). A picture AV1 cuts into tiles is written in tile groups of two tiles each,
  // which no two tiles' bytes come near.
  if (const unsigned groups = tile_groups(plan.width, plan.height); groups > 1)
    if (e = lib().heif_encoder_set_parameter_string(raw_encoder, "aom:num-tile-groups",
                                                    std::to_string(groups).c_str());
        e.code != heif_error_Ok)
      return std::unexpected(failed(e));
  if (plan.tuned) {
    e = lib().heif_encoder_set_parameter_integer(raw_encoder, "speed", plan.speed);
    if (e.code == heif_error_Ok && !plan.block_copies)
      e = lib().heif_encoder_set_parameter_string(raw_encoder, "aom:enable-intrabc", "0");
    if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  }

  // The picture, its planes copied from the shared file's.
  const int w = static_cast<int>(plan.width), h = static_cast<int>(plan.height);
  heif_image* raw = nullptr;
  if (plan.ycbcr) {
    e = lib().heif_image_create(w, h, heif_colorspace_YCbCr, heif_chroma_420, &raw);
  } else {
    const heif_chroma chroma =
        plan.wide ? (plan.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                  : (plan.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    e = lib().heif_image_create(w, h, heif_colorspace_RGB, chroma, &raw);
  }
  std::unique_ptr<heif_image, ImageDeleter> picture(raw);
  if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  constexpr heif_channel ycbcr_channels[4] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr, heif_channel_Alpha};
  for (std::uint32_t i = 0; i < head.planes; ++i) {
    const heif_channel channel = plan.ycbcr ? ycbcr_channels[i] : heif_channel_interleaved;
    const int bits = plan.wide ? AVIF_HIGH_BITS : 8;
    e = lib().heif_image_add_plane(raw, channel, static_cast<int>(head.plane_width[i]),
                                   static_cast<int>(head.plane_height[i]), bits);
    if (e.code != heif_error_Ok) {
      return std::unexpected(HeifError{
          e.code == heif_error_Memory_allocation_error ? HeifError::Kind::Limit : HeifError::Kind::Encode,
          e.message ? e.message : "cannot allocate the picture"});
    }
    int row_stride = 0;
    std::uint8_t* to = lib().heif_image_get_plane(raw, channel, &row_stride);
    if (!to) return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the picture"});
    const std::size_t row_bytes =
        std::size_t{head.plane_width[i]} * (plan.ycbcr ? 1 : (plan.alpha ? 4 : 3) * (plan.wide ? 2 : 1));
    const std::uint8_t* from = file.data() + head.plane[i].at;
    for (std::uint32_t y = 0; y < head.plane_height[i]; ++y)
      std::memcpy(to + std::size_t{y} * static_cast<std::size_t>(row_stride), from + y * head.stride[i], row_bytes);
  }
  if (e = lib().heif_image_set_nclx_color_profile(raw, described.get()); e.code != heif_error_Ok)
    return std::unexpected(failed(e));
  if (icc && !icc->empty()) {
    e = lib().heif_image_set_raw_color_profile(raw, "prof", icc->data(), icc->size());
    if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  }
  taken();

  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(
      lib().heif_encoding_options_alloc(), lib().heif_encoding_options_free);
  if (!options)
    return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the encoding options"});
  // Both colour boxes beside a profile: the profile for the colours, the description for the matrix.
  options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
  heif_image_handle* handle = nullptr;
  {
    // An encoder on one thread makes its buffers, of which it writes only parts, in small pages: a
    // huge page is zeroed whole however little of it is written. Its threads, where it has them,
    // keep huge pages: there eight threads faulting small pages at once cost more than the zeroing.
    std::optional<base::block_heap::SmallPages> small;
    if (plan.threads == 1) small.emplace();
    e = lib().heif_context_encode_image(context.get(), raw, raw_encoder, options.get(), &handle);
  }
  if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> primary(
      handle, [](const heif_image_handle* h) { lib().heif_image_handle_release(h); });
  // The picture is coded: its memory goes back before the file is assembled.
  picture.reset();
  // Metadata that libheif will not take (EXIF without a TIFF header) is left out, as a reader leaves
  // out what it cannot parse.
  if (exif && !exif->empty())
    lib().heif_context_add_exif_metadata(context.get(), handle, exif->data(), static_cast<int>(exif->size()));
  if (xmp && !xmp->empty())
    lib().heif_context_add_XMP_metadata(context.get(), handle, xmp->data(), static_cast<int>(xmp->size()));
  struct Collect {
    std::vector<std::uint8_t> bytes;
    bool ok = true;
  } collect;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, size_t size, void* user) -> heif_error {
    auto* c = static_cast<Collect*>(user);
    try {
      const auto* p = static_cast<const std::uint8_t*>(data);
      c->bytes.insert(c->bytes.end(), p, p + size);
    } catch (const std::bad_alloc&) {
      c->ok = false;
      return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "cannot allocate the file"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
  };
  e = lib().heif_context_write(context.get(), &writer, &collect);
  if (!collect.ok) return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the file"});
  if (e.code != heif_error_Ok) return std::unexpected(failed(e));
  return std::move(collect.bytes);
}

}  // namespace detail

}  // namespace ostrel::heif
