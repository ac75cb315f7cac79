#include "layer_content.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "layer_tiles.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/io/psd_pixels.hpp"

namespace ostrel::io::psd_import {
namespace {

// How a stored sample becomes the layer's: reversed to the machine's order, and for the inverted
// channels (CMYK colours) ~s, or 1 - v for a float. Only whether the result is all zero bytes counts.
struct Sample {
  std::size_t bytes = 1;
  bool inverted = false;
  bool is_float = false;

  bool blank(const std::uint8_t* s) const {
    if (!inverted) return std::all_of(s, s + bytes, [](std::uint8_t b) { return b == 0; });
    // 1 - v is +0 for v = 1 alone.
    if (is_float) return s[0] == 0x3F && s[1] == 0x80 && s[2] == 0 && s[3] == 0;
    return std::all_of(s, s + bytes, [](std::uint8_t b) { return b == 0xFF; });
  }
};

// The bounds found so far, in the record's own pixels; grown from the pool's workers.
class Extent {
 public:
  explicit Extent(std::int64_t width) : width_(width) {}

  void add(std::int64_t x0, std::int64_t x1, std::int64_t y) {
    lower(x0_, x0);
    raise(x1_, x1);
    lower(y0_, y);
    raise(y1_, y + 1);
  }
  void add(const Extent& other) {
    if (other.empty()) return;
    lower(x0_, other.x0_.load());
    raise(x1_, other.x1_.load());
    lower(y0_, other.y0_.load());
    raise(y1_, other.y1_.load());
  }
  // Whether nothing in row y can widen the bounds any more.
  bool covers_row(std::int64_t y) const {
    return x0_.load(std::memory_order_relaxed) == 0 && x1_.load(std::memory_order_relaxed) == width_ &&
           y0_.load(std::memory_order_relaxed) <= y && y < y1_.load(std::memory_order_relaxed);
  }
  bool covers(std::int64_t height) const { return covers_row(0) && covers_row(height - 1); }
  bool contains(const Extent& other) const {
    return other.empty() || (!empty() && x0_.load() <= other.x0_.load() && other.x1_.load() <= x1_.load() &&
                             y0_.load() <= other.y0_.load() && other.y1_.load() <= y1_.load());
  }
  bool empty() const { return x1_.load() < 0; }
  std::int64_t x0() const { return x0_.load(); }
  std::int64_t x1() const { return x1_.load(); }
  std::int64_t y0() const { return y0_.load(); }
  std::int64_t y1() const { return y1_.load(); }

 private:
  static void lower(std::atomic<std::int64_t>& at, std::int64_t v) {
    std::int64_t now = at.load(std::memory_order_relaxed);
    while (v < now && !at.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
    }
  }
  static void raise(std::atomic<std::int64_t>& at, std::int64_t v) {
    std::int64_t now = at.load(std::memory_order_relaxed);
    while (v > now && !at.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
    }
  }

  std::int64_t width_;
  std::atomic<std::int64_t> x0_{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> x1_{-1};
  std::atomic<std::int64_t> y0_{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> y1_{-1};
};

// The samples of row y that are not blank, into `out`.
void scan_row(const std::uint8_t* row, std::size_t count, const Sample& sample, std::int64_t y, Extent& out) {
  const std::size_t n = sample.bytes;
  std::size_t first = 0;
  while (first < count && sample.blank(row + first * n)) ++first;
  if (first == count) return;
  std::size_t last = count;
  while (last > first + 1 && sample.blank(row + (last - 1) * n)) --last;
  out.add(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last), y);
}

constexpr std::size_t ROWS_PER_TASK = 32;
// Stored bytes a task checks at least, when every row of a channel is only checked.
constexpr std::size_t CHECKED_BYTES = std::size_t{256} << 10;
// And when the pages of each piece are let go once it is checked: each letting go costs every
// processor a flush of its address cache, so pieces are long, and few enough at once to hold.
constexpr std::size_t LET_GO_BYTES = std::size_t{4} << 20;

// The band of rows a task scans: the outer bands first, inwards from both ends, so that the first
// and last rows with content are met early and the rows between them are skipped where they can.
std::size_t band_of(std::size_t task, std::size_t tasks) {
  return task % 2 == 0 ? task / 2 : tasks - 1 - task / 2;
}

// The samples of a row of big-endian 32-bit floats whose exponent bits are all set: infinite, or
// with any mantissa bit not a number. A block is tested at once first, as the pixel loops test it.
void tally_row(std::span<const std::uint8_t> row, codecs::NonFinite& seen) {
  constexpr std::size_t BLOCK = 256;
  const std::size_t samples = row.size() / 4;
  const auto bits = [&](std::size_t i) {
    std::uint32_t b;
    std::memcpy(&b, row.data() + 4 * i, 4);
    return __builtin_bswap32(b);
  };
  for (std::size_t at = 0; at < samples; at += BLOCK) {
    const std::size_t end = std::min(samples, at + BLOCK);
    bool some = false;
    for (std::size_t i = at; i < end; ++i) some |= (bits(i) & 0x7F800000u) == 0x7F800000u;
    if (!some) [[likely]]
      continue;
    for (std::size_t i = at; i < end; ++i) {
      const std::uint32_t b = bits(i);
      if ((b & 0x7F800000u) != 0x7F800000u) continue;
      ++((b & 0x007FFFFFu) ? seen.not_numbers : seen.infinite);
    }
  }
}

enum class Rows { Read, Failed, Whole };

// One stored channel, row by row, each row scanned unless `scan` is false (then only checked):
// Failed when the block is refused before a row is read, or a row of a block whose lengths do not
// hold does not decode; Whole when the rows cannot be read one at a time (the depth is not the
// layer's, a code of neither raw nor PackBits rows). A row the bounds already cover is passed over,
// not read: `skipped` says whether any was whose lengths do not hold (those that do are taken at
// their word). A zlib stream of float samples, whose every row is inflated, has them counted into
// `counted` as well.
Rows scan_rows(const psd::ChannelData& data, const psd::PlaneLayout& layout, const Sample& sample, bool scan,
               const Extent& found, Extent& out, bool& skipped, std::optional<codecs::NonFinite>& counted) {
  skipped = false;
  if (!data.compression || layout.depth != 8 * sample.bytes) return Rows::Whole;
  const psd::Compression compression = *data.compression;
  if (compression == psd::Compression::Zip || compression == psd::Compression::ZipPrediction) {
    // One stream, inflated in order.
    codecs::NonFinite seen;
    const auto inflated = psd::inflate_rows(compression, data.bytes(), layout, [&](std::uint64_t y, std::span<std::uint8_t> row) {
      const auto at = static_cast<std::int64_t>(y);
      if (scan && !found.covers_row(at) && !out.covers_row(at)) scan_row(row.data(), layout.width, sample, at, out);
      if (sample.is_float) tally_row(row, seen);
    });
    if (inflated && sample.is_float) counted = seen;
    return inflated ? Rows::Read : Rows::Failed;
  }
  if (compression != psd::Compression::Raw && compression != psd::Compression::Rle) return Rows::Whole;
  // A block refused before a row is read is refused whole too, by the same tests.
  const auto rows = psd::PlaneRows::open(compression, data.bytes(), layout);
  if (!rows) return Rows::Failed;
  const std::size_t height = layout.rows;
  if (!scan) {
    // Rows whose lengths hold are taken at their word, unread: their runs are checked by the read
    // that decodes them. Only lengths that do not hold have every row checked from its runs, in
    // long pieces of the stored bytes, so that the read's own words are found.
    if (rows->lengths_hold()) return Rows::Read;
    const std::size_t pieces = std::clamp<std::size_t>(rows->stored_rows(0, height).size() / CHECKED_BYTES, 1,
                                                       std::min(height, base::worker_count()));
    std::atomic<bool> failed{false};
    base::parallel_for(pieces, [&](std::size_t piece) {
      if (!rows->check_rows(height * piece / pieces, height * (piece + 1) / pieces)) failed = true;
    });
    return failed ? Rows::Failed : Rows::Read;
  }
  // Where the lengths hold, a row whose runs fail is taken as content throughout, not as a channel
  // the read drops: which rows are read here rests on the threads' timing, and what a description
  // says must not. Where they do not hold, the whole is checked from its runs anyway, and any row
  // that fails fails the channel.
  const bool trusted = rows->lengths_hold();
  const auto unreadable = [&](std::int64_t at) {
    if (!trusted) return false;
    out.add(0, static_cast<std::int64_t>(layout.width), at);
    return true;
  };
  // Bands of at least ROWS_PER_TASK rows, a few for each of the pool's threads.
  const std::size_t tasks =
      std::min((height + ROWS_PER_TASK - 1) / ROWS_PER_TASK, std::max<std::size_t>(2, 4 * base::worker_count()));
  const std::size_t band_rows = (height + tasks - 1) / tasks;
  // A sample is blank when all its bytes are: a row's runs say where its bytes are not, without
  // the row being written. A float stored inverted is blank for one value alone, read from the row.
  const bool by_runs = !(sample.inverted && sample.is_float);
  const std::uint8_t blank = sample.inverted ? 0xFF : 0;
  std::atomic<bool> failed{false}, passed_over{false};
  // A row's content, false when it fails the channel.
  const auto read_row = [&](std::size_t y, std::vector<std::uint8_t>& row) {
    const auto at = static_cast<std::int64_t>(y);
    if (by_runs) {
      const auto span = rows->row_span(y, blank);
      if (!span) return unreadable(at);
      if (span->end > span->first)
        out.add(static_cast<std::int64_t>(span->first / sample.bytes),
                static_cast<std::int64_t>((span->end - 1) / sample.bytes + 1), at);
      return true;
    }
    if (!rows->row(y, row)) return unreadable(at);
    scan_row(row.data(), layout.width, sample, at, out);
    return true;
  };
  // The first and last rows before the bands: where they hold content from edge to edge (an opaque
  // layer), they settle the bounds and every other row is passed over, however few threads run.
  {
    std::vector<std::uint8_t> row(by_runs ? 0 : rows->row_bytes());
    for (const std::size_t y : {std::size_t{0}, std::max<std::size_t>(height, 1) - 1}) {
      if (found.covers_row(static_cast<std::int64_t>(y)) || out.covers_row(static_cast<std::int64_t>(y))) continue;
      if (!read_row(y, row)) return Rows::Failed;
    }
  }
  if (found.covers(static_cast<std::int64_t>(height)) || out.covers(static_cast<std::int64_t>(height))) {
    skipped = height > 2 && !trusted;
    return Rows::Read;
  }
  base::parallel_for(tasks, [&](std::size_t task) {
    std::vector<std::uint8_t> row(by_runs ? 0 : rows->row_bytes());
    const std::size_t band = band_of(task, tasks);
    const std::size_t first = std::min(height, band * band_rows), end = std::min(height, first + band_rows);
    // The bands of the lower half from their last row up: each end of the layer is met first.
    const bool upwards = 2 * band >= tasks;
    for (std::size_t k = first; k < end && !failed.load(std::memory_order_relaxed); ++k) {
      const std::size_t y = upwards ? end - 1 - (k - first) : k;
      const auto at = static_cast<std::int64_t>(y);
      if (found.covers_row(at) || out.covers_row(at)) {
        passed_over.store(true, std::memory_order_relaxed);
        continue;
      }
      if (!read_row(y, row)) {
        failed = true;
        return;
      }
    }
  });
  skipped = passed_over.load() && !trusted;
  return failed ? Rows::Failed : Rows::Read;
}

// One channel decoded whole, as the whole read does when its rows cannot be read one at a time;
// false when it does not decode. Pixels past a short plane read as the channel's fill.
bool scan_plane(const psd::LayerRecord& record, std::int16_t id, std::uint16_t depth, bool psb, const Sample& sample,
                bool blank_fill, std::int64_t width, std::int64_t height, Extent& out) {
  auto plane = record.decode_channel(id, depth, psb);
  if (!plane || plane->empty()) return false;
  const std::size_t have = plane->size() / sample.bytes;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  base::parallel_for((h + ROWS_PER_TASK - 1) / ROWS_PER_TASK, [&](std::size_t task) {
    const std::size_t end = std::min(h, (task + 1) * ROWS_PER_TASK);
    for (std::size_t y = task * ROWS_PER_TASK; y < end; ++y) {
      const std::size_t first = y * w;
      if (first >= have) break;
      scan_row(plane->data() + first * sample.bytes, std::min(w, have - first), sample, static_cast<std::int64_t>(y),
               out);
    }
  });
  if (!blank_fill && have < w * h) {
    const std::size_t y = have / w;
    out.add(static_cast<std::int64_t>(have % w), width, static_cast<std::int64_t>(y));
    if (y + 1 < h) {
      out.add(0, width, static_cast<std::int64_t>(y + 1));
      out.add(0, width, height - 1);
    }
  }
  return true;
}

}  // namespace

// A zlib stream is inflated to its end, and a channel whose rows cannot be read one at a time (a
// depth that is not the layer's, a code that is neither raw nor PackBits) is decoded as a plane.
bool heavy(const psd::ChannelData& data, std::uint16_t depth, const color::PixelFormat& layer_format) {
  if (!data.compression) return false;
  const psd::Compression c = *data.compression;
  if (c == psd::Compression::Zip || c == psd::Compression::ZipPrediction) return true;
  return (c == psd::Compression::Raw || c == psd::Compression::Rle) &&
         depth != 8 * pixels::sample_bytes(layer_format.sample);
}

psd::Status channel_decodes(const psd::LayerRecord& record, std::int16_t id, const psd::ChannelData& data,
                            const psd::Rect& rect, std::uint16_t depth, bool psb,
                            const std::function<void(std::span<const std::uint8_t>)>& done) {
  const auto let_go = [&](psd::ByteView bytes) {
    if (done) done(bytes);
  };
  if (!data.compression || (*data.compression != psd::Compression::Raw && *data.compression != psd::Compression::Rle)) {
    auto checked = record.check_channel(id, depth, psb);
    let_go(data.bytes());
    return checked;
  }
  const psd::PlaneLayout layout = data.layout(static_cast<std::uint64_t>(std::int64_t{rect.right} - rect.left),
                                              static_cast<std::uint64_t>(std::int64_t{rect.bottom} - rect.top),
                                              depth, psb);
  const auto rows = psd::PlaneRows::open(*data.compression, data.bytes(), layout);
  if (!rows) {
    let_go(data.bytes());
    return std::unexpected(rows.error());
  }
  // Only the row lengths were read: the rows' pages stay unread, and nothing need be let go. A
  // fault in the runs of rows whose lengths hold is left to the read that decodes them.
  if (rows->lengths_hold()) return {};
  // Long pieces of the stored bytes, as the bounds check them: each page is read once, and let go
  // before the file has been read whole.
  const std::size_t height = rows->rows();
  const std::size_t pieces =
      height == 0 ? 0
                  : std::clamp<std::size_t>(rows->stored_rows(0, height).size() / LET_GO_BYTES, 1,
                                            std::min(height, 4 * base::worker_count()));
  std::vector<std::optional<psd::PsdError>> failures(pieces);
  base::parallel_for(pieces, [&](std::size_t piece) {
    const std::size_t from = height * piece / pieces, to = height * (piece + 1) / pieces;
    if (auto ok = rows->check_rows(from, to); !ok) failures[piece] = ok.error();
    let_go(rows->stored_rows(from, to));
  });
  let_go(data.bytes());
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(*failure));
  return {};
}

std::uint64_t heavy_bytes(const psd::LayerRecord& record, const color::PixelFormat& layer_format,
                          std::uint16_t depth) {
  const psd::Rect& r = record.rect;
  const std::int64_t width = std::int64_t{r.right} - r.left;
  const std::int64_t height = std::int64_t{r.bottom} - r.top;
  if (width <= 0 || height <= 0) return 0;
  const std::uint64_t plane = base::sat_mul(base::sat_mul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)),
                                            std::uint64_t{pixels::sample_bytes(layer_format.sample)});
  std::uint64_t total = 0;
  for (const psd::ChannelData* data : record_planes(record, layer_format).stored)
    if (data && heavy(*data, depth, layer_format)) total = base::sat_add(total, plane);
  return total;
}

ContentScan record_content_bounds(const psd::LayerRecord& record, const color::PixelFormat& layer_format,
                                  std::uint16_t depth, bool psb, bool decode_whole,
                                  std::span<const char> dropped) {
  const psd::Rect& r = record.rect;
  const std::int64_t width = std::int64_t{r.right} - r.left;
  const std::int64_t height = std::int64_t{r.bottom} - r.top;
  RecordPlanes planes = record_planes(record, layer_format);
  for (std::size_t i = 0; i < dropped.size() && i < planes.stored.size(); ++i)
    if (dropped[i]) planes.stored[i] = nullptr;
  ContentScan scan{std::nullopt, std::vector<Decodes>(planes.stored.size(), Decodes::Unknown),
                   std::vector<std::optional<codecs::NonFinite>>(planes.stored.size())};
  if (width <= 0 || height <= 0) {
    scan.bounds = geom::Rect{};
    return scan;
  }
  const std::size_t colours = planes.stored.size() - 1;
  Extent found(width);
  bool decoded = false;  // some channel holds data: else the layer is read as empty
  bool filled = false;   // some channel reads as a fill that is not blank: every pixel is
  // What the channels add does not rest on their order, only what is read to learn it: the missing
  // ones first, which cost nothing, then those whose rows' runs are read, the transparency first
  // (an opaque one settles the bounds at once), and last those decoded whole.
  std::vector<std::size_t> order;
  const auto is_heavy = [&](std::size_t i) { return planes.stored[i] && heavy(*planes.stored[i], depth, layer_format); };
  for (const int pass : {0, 1, 2})
    for (std::size_t k = 0; k <= colours; ++k) {
      const std::size_t i = k == 0 ? colours : k - 1;
      if ((!planes.stored[i] ? 0 : is_heavy(i) ? 2 : 1) == pass) order.push_back(i);
    }
  for (const std::size_t i : order) {
    const pixels::Bytes& fill = planes.fills[i];
    const bool blank_fill = std::ranges::all_of(fill, [](std::uint8_t b) { return b == 0; });
    const psd::ChannelData* data = planes.stored[i];
    if (!data) {
      filled = filled || !blank_fill;
      continue;
    }
    if (decoded && (filled || found.covers(height))) break;
    if (!decode_whole && is_heavy(i)) return scan;
    const Sample sample{pixels::sample_bytes(layer_format.sample), i < planes.invert.size() && planes.invert[i],
                        layer_format.sample == color::SampleType::F32};
    const auto id = i == colours ? std::int16_t{-1} : static_cast<std::int16_t>(i);
    const psd::PlaneLayout layout =
        data->layout(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), depth, psb);
    // Once every pixel reads as content, a channel only has to decode for the layer to hold it.
    Extent rows_found(width), plane_found(width);
    const Extent* own = &rows_found;
    bool skipped = false;
    Rows by_rows = scan_rows(*data, layout, sample, !filled, found, rows_found, skipped, scan.non_finite[i]);
    // The whole read drops a channel of which any row does not decode: where what this one adds
    // (any content at all, its own bounds, or its fill's) rests on that, the rows passed over must
    // decode too.
    if (by_rows == Rows::Read && skipped && (!decoded || !blank_fill || !found.contains(rows_found))) {
      Extent unused(width);
      by_rows = scan_rows(*data, layout, sample, false, found, unused, skipped, scan.non_finite[i]);
      skipped = false;
    }
    bool read = by_rows == Rows::Read;
    // A block the rows cannot be read from is decoded whole, as the whole read decodes it. (Raw
    // and PackBits rows fail by rows exactly where the whole plane fails, and a zlib stream fails
    // whole.)
    if (by_rows == Rows::Whole) {
      read = scan_plane(record, id, depth, psb, sample, blank_fill, width, height, plane_found);
      own = &plane_found;
    }
    // Rows passed over and not checked since leave it open whether the whole plane decodes.
    if (!read) {
      scan.planes[i] = Decodes::No;
    } else if (!skipped) {
      scan.planes[i] = Decodes::Yes;
    }
    if (read) {
      decoded = true;
      found.add(*own);
    } else {
      filled = filled || !blank_fill;
    }
  }
  const auto at = [](std::int32_t origin, std::int64_t offset) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{origin} + offset,
                                                              std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  if (!decoded) {
    scan.bounds = geom::Rect{};
  } else if (filled) {
    scan.bounds = geom::Rect{r.left, r.top, r.right, r.bottom};
  } else if (found.empty()) {
    scan.bounds = geom::Rect{};
  } else {
    scan.bounds =
        geom::Rect{at(r.left, found.x0()), at(r.top, found.y0()), at(r.left, found.x1()), at(r.top, found.y1())};
  }
  return scan;
}

}  // namespace ostrel::io::psd_import
