// The rendered web copy, held as small as its values allow. A document of 8-bit layers renders to
// floats that are byte values exactly, so a band of them is kept as bytes (three per pixel when it is
// opaque) and read back as the very same floats; a band with any other value keeps its floats. A
// 24 MP photo then takes 72 MB instead of the 384 MB of its float render. A view rendered a band at
// a time keeps its bands the same way for the passes after its first, a few of them in memory and
// the rest in a file, and a 32-bit document's bands leave linear light as they are rendered.
#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/render_error.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using engine::EngineResult;
using engine::fail;
using raster::Rgba;

namespace {

// The float each byte value renders to.
const std::array<float, 256>& byte_floats() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 255.0f;
    return t;
  }();
  return table;
}

constexpr std::uint32_t ONE = 0x3F800000u;  // the bits of 1.0f

// The byte whose float is exactly v, bit for bit, or none.
inline bool exact_byte(float v, const std::array<float, 256>& floats, std::uint8_t& out) noexcept {
  if (!(v >= 0.0f && v <= 1.0f)) return false;
  // Rounded inline rather than by a call per sample: where v is a byte's float, v × 255 lies within
  // a rounding error of that byte, and the two roundings differ only halfway between bytes, where no
  // byte's float lies.
  const auto b = static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
  out = b;
  return std::bit_cast<std::uint32_t>(floats[b]) == std::bit_cast<std::uint32_t>(v);
}

// A sample quantised to 8 bits as the composite's 8-bit surface stores it (a value that is not a
// number as 0), as that byte's float.
inline float to_byte_float(float v, const std::array<float, 256>& floats) noexcept {
  if (!(v > 0.0f)) return floats[0];
  if (v >= 1.0f) return floats[255];
  return floats[static_cast<std::uint32_t>(v * 255.0f + 0.5f)];
}

// A band of a composite in linear light carried out of it as its 8-bit flatten is, each sample
// then quantised to 8 bits: the floats of the picture the document's 8-bit save holds.
void leave_light(const color::SampleCarry& carry, compose::Pixels& pixels, std::size_t width) {
  const std::array<float, 256>& floats = byte_floats();
  base::parallel_for_ranges(pixels.size() / width, 4, [&](std::size_t r0, std::size_t r1) {
    std::vector<Rgba> carried(width);
    for (std::size_t r = r0; r < r1; ++r) {
      Rgba* row = pixels.data() + r * width;
      carry.run(row->data(), 4, carried.data()->data(), 4, width);
      for (std::size_t x = 0; x < width; ++x)
        for (std::size_t c = 0; c < 4; ++c) row[x][c] = to_byte_float(carried[x][c], floats);
    }
  });
}

}  // namespace

WebPixels::Pages::Pages(std::size_t bytes, std::uint64_t resident) : charge_(resident) {
  if (bytes == 0 || !charge_.taken()) return;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = bytes;
}

WebPixels::Pages& WebPixels::Pages::operator=(Pages&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    charge_ = std::move(other.charge_);
  }
  return *this;
}

WebPixels::Pages::~Pages() {
  if (data_) ::munmap(data_, size_);
}

void WebPixels::Pages::give_back(std::size_t at, std::size_t bytes) noexcept {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t first = (at + page - 1) / page * page, last = std::min(at + bytes, size_) / page * page;
  if (data_ && last > first) (void)::madvise(data_ + first, last - first, MADV_DONTNEED);
}

WebPixels::WebPixels(std::span<const Rgba> pixels, std::size_t buffer_width)
    : plain_(pixels), width_(buffer_width), rows_(buffer_width ? pixels.size() / buffer_width : 0) {}

namespace {

// The document's canvas, which a render may cover whole.
EngineResult<geom::Rect> canvas_of(const doc::Document& document) {
  constexpr std::uint32_t MAX = std::numeric_limits<std::int32_t>::max();
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(std::min(document.size.width, MAX)),
                        static_cast<std::int32_t>(std::min(document.size.height, MAX))};
  if (static_cast<std::uint64_t>(rect.area()) > compose::MAX_RENDER_PIXELS)
    return fail(other(compose::RenderError::too_large(rect).message()));
  return rect;
}

// A band of `rows` rows `w` wide as four bytes a pixel, into `four`, where each of its values is a
// byte's float: the bytes a pixel that then hold it exactly, 3 where its alpha is all 1, else 4; 0
// where some value is none (only its floats hold it, and `four` holds nothing of use).
std::uint8_t band_as_bytes(const Rgba* pixels, std::size_t w, std::size_t rows, base::RawBytes& four) {
  const std::array<float, 256>& floats = byte_floats();
  base::size_for_writing(four, w * rows * 4);
  std::vector<std::uint8_t> row_exact(rows), row_opaque(rows);
  base::parallel_for_ranges(rows, 8, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const Rgba* src = pixels + r * w;
      std::uint8_t* o = four.data() + r * w * 4;
      bool exact = true, opaque = true;
      for (std::size_t x = 0; x < w && exact; ++x, o += 4) {
        for (std::size_t c = 0; c < 4; ++c) exact = exact_byte(src[x][c], floats, o[c]) && exact;
        opaque = opaque && std::bit_cast<std::uint32_t>(src[x][3]) == ONE;
      }
      row_exact[r] = exact;
      row_opaque[r] = opaque;
    }
  });
  const auto all = [](const std::vector<std::uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
  };
  return !all(row_exact) ? 0 : all(row_opaque) ? 3 : 4;
}

// `pixels` pixels of four bytes in `channels` bytes each (band_as_bytes), into `out`.
void put_band(const std::uint8_t* four, std::size_t pixels, std::size_t channels, std::uint8_t* out) {
  if (channels == 4) {
    std::memcpy(out, four, pixels * 4);
    return;
  }
  base::parallel_for_ranges(pixels, std::size_t{1} << 16, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) std::memcpy(out + i * 3, four + i * 4, 3);
  });
}

// Pixels x0..x1 of a row of `channels` bytes a pixel, as their floats, into `out`.
void unpack_row(const std::uint8_t* row, std::size_t channels, std::size_t x0, std::size_t x1, Rgba* out) {
  const std::array<float, 256>& floats = byte_floats();
  const std::uint8_t* b = row + x0 * channels;
  if (channels == 3) {
    for (std::size_t x = x0; x < x1; ++x, b += 3) *out++ = {floats[b[0]], floats[b[1]], floats[b[2]], 1.0f};
  } else {
    for (std::size_t x = x0; x < x1; ++x, b += 4)
      *out++ = {floats[b[0]], floats[b[1]], floats[b[2]], floats[b[3]]};
  }
}

}  // namespace

// The bands of a banded view kept for a later pass, each as the held render keeps it: the first
// `in_memory` bytes of them in memory, the rest in a nameless file of the temporary folder that
// goes with its descriptor. A band that neither takes is not kept, and is rendered again.
class WebPixels::Kept {
 public:
  Kept(std::size_t width, std::size_t bands, std::size_t in_memory)
      : width_(width), entries_(bands), in_memory_(in_memory) {}
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool has(std::size_t k) const { return entries_[k].kept; }

  // Band k, `rows` rows of floats.
  void keep(std::size_t k, const Rgba* pixels, std::size_t rows) {
    Entry& e = entries_[k];
    e.channels = band_as_bytes(pixels, width_, rows, four_);
    e.bytes = width_ * rows * (e.channels ? e.channels : sizeof(Rgba));
    const bool in_memory = memory_used_ + e.bytes <= in_memory_;
    if (!in_memory && !open_file()) return;
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
    if (e.channels == 4 && !in_memory) {
      bytes = four_.data();
    } else if (e.channels) {
      base::RawBytes& room = in_memory ? e.memory : staged_;
      base::size_for_writing(room, e.bytes);
      put_band(four_.data(), width_ * rows, e.channels, room.data());
      bytes = room.data();
    } else if (in_memory) {
      e.floats.assign(pixels, pixels + width_ * rows);
    }
    e.in_file = !in_memory;
    if (in_memory) {
      memory_used_ += e.bytes;
      e.kept = true;
      return;
    }
    e.at = file_end_;
    e.kept = whole(bytes, e.bytes, e.at, ::pwrite);
    if (e.kept) file_end_ += e.bytes;
  }

  // What the bands kept in memory and one read back hold at most.
  std::uint64_t held_bytes(std::uint64_t rows) const {
    const std::uint64_t band =
        std::uint64_t{width_} * std::min<std::uint64_t>(rows, BAND_ROWS) * sizeof(Rgba);
    return std::min<std::uint64_t>(in_memory_, std::uint64_t{width_} * rows * sizeof(Rgba)) + band;
  }

  // Band k, its first row y0, as it was kept; none where the file does not give it back, and then
  // it is no longer kept.
  std::optional<Current> load(std::size_t k, std::size_t y0) {
    Entry& e = entries_[k];
    Current c{e.floats.data(), e.memory.data(), e.channels, y0};
    if (e.in_file) {
      std::uint8_t* room = nullptr;
      if (e.channels) {
        base::size_for_writing(staged_, e.bytes);
        room = staged_.data();
        c.bytes = room;
      } else {
        floats_.resize(e.bytes / sizeof(Rgba));
        room = reinterpret_cast<std::uint8_t*>(floats_.data());
        c.floats = floats_.data();
      }
      if (!whole(room, e.bytes, e.at, ::pread)) {
        e.kept = false;
        return std::nullopt;
      }
    }
    return c;
  }

 private:
  struct Entry {
    bool kept = false, in_file = false;
    std::uint8_t channels = 0;
    std::uint64_t at = 0;  // in the file
    std::size_t bytes = 0;
    // Or in memory: its bytes, or its floats.
    base::RawBytes memory;
    compose::Pixels floats;
  };

  bool open_file() {
    if (fd_ >= 0) return true;
    if (no_file_) return false;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec || folder.empty()) folder = "/tmp";
    fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    // A file system without nameless files: a named one, gone from the folder once it is open.
    for (int attempt = 0; fd_ < 0 && attempt < 8; ++attempt) {
      std::string name = (folder / ("ostrel-web-" + std::to_string(::getpid()) + "-XXXXXX")).string();
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    no_file_ = fd_ < 0;
    return !no_file_;
  }

  // All n bytes at `at` of the file moved by `io` (pread or pwrite), however many calls it takes.
  template <class Byte, class Io>
  bool whole(Byte* bytes, std::size_t n, std::uint64_t at, Io io) const {
    for (std::size_t done = 0; done < n;) {
      const ssize_t moved = io(fd_, bytes + done, n - done, static_cast<off_t>(at + done));
      if (moved < 0 && errno == EINTR) continue;
      if (moved <= 0) return false;
      done += static_cast<std::size_t>(moved);
    }
    return true;
  }

  std::size_t width_;
  std::vector<Entry> entries_;
  std::size_t in_memory_;
  std::size_t memory_used_ = 0;
  base::RawBytes four_;     // a band's bytes, four a pixel
  base::RawBytes staged_;   // a band's bytes packed for the file, or read back from it
  compose::Pixels floats_;  // a band's floats read back from the file
  int fd_ = -1;
  bool no_file_ = false;
  std::uint64_t file_end_ = 0;
};

EngineResult<WebPixels> WebPixels::render(const doc::Document& document) {
  const auto canvas = canvas_of(document);
  if (!canvas) return fail(std::move(canvas.error()));
  WebPixels out;
  out.width_ = canvas->width();
  out.rows_ = canvas->height();
  if (canvas->is_empty()) return out;
  if (auto room = engine::allocation::admit_bytes(std::uint64_t{out.width_} * out.rows_ * 3, "rendering the web image");
      !room)
    return fail(std::move(room.error()));
  // What earlier work freed (the decoded file, scratch of the commands before) goes back to the
  // system before the held image grows beside the document.
  base::block_heap::trim();
  (void)::malloc_trim(0);
  // Room for four bytes a pixel is reserved; only what the bands write is ever resident.
  out.pages_ = Pages(std::size_t{out.width_} * out.rows_ * 4, std::uint64_t{out.width_} * out.rows_ * 3);
  if (!out.pages_.data()) return fail(other("not enough memory to hold the web image"));
  std::size_t at = 0;
  const std::size_t w = out.width_;
  base::RawBytes four;
  auto rendered =
      each_band(document, [&](compose::Buffer& band, std::size_t, std::size_t rows) -> EngineResult<void> {
        // First the band's bytes and the form that holds it, then the band in that form.
        Band kept;
        kept.channels = band_as_bytes(band.pixels.data(), w, rows, four);
        if (kept.channels == 0) {
          // The band's own floats are kept; the next band is rendered into fresh memory.
          kept.floats = std::move(band.pixels);
        } else {
          kept.at = at;
          kept.bytes = w * rows * kept.channels;
          at += kept.bytes;
          put_band(four.data(), w * rows, kept.channels, out.pages_.data() + kept.at);
        }
        out.bands_.push_back(std::move(kept));
        return {};
      });
  if (!rendered) return fail(std::move(rendered.error()));
  // The render's scratch (the last float band, the tiles' buffers freed on the workers) would stay in
  // the allocator's free lists beside the held image for the rest of the export; it goes back now.
  base::block_heap::trim();
  (void)::malloc_trim(0);
  return out;
}

EngineResult<WebPixels> WebPixels::banded(const doc::Document& document, std::size_t kept_in_memory) {
  const auto canvas = canvas_of(document);
  if (!canvas) return fail(std::move(canvas.error()));
  WebPixels out;
  out.document_ = &document;
  out.width_ = canvas->width();
  out.rows_ = canvas->height();
  out.kept_ = std::make_shared<Kept>(out.width_, (out.rows_ + BAND_ROWS - 1) / BAND_ROWS, kept_in_memory);
  return out;
}

std::uint64_t WebPixels::band_bytes(const doc::Document& document, std::size_t width) {
  return base::sat_add(
      base::sat_add(base::sat_mul(std::uint64_t{width}, std::uint64_t{BAND_ROWS * sizeof(Rgba)}),
                    base::sat_mul(std::uint64_t{base::weighed_worker_count()}, std::uint64_t{2} << 20)),
      compose::effects_render_bytes(document, RENDER_TILE, static_cast<std::int32_t>(BAND_ROWS)));
}

std::uint64_t WebPixels::kept_bytes() const {
  return kept_ ? kept_->held_bytes(rows_) : 0;
}

EngineResult<void> WebPixels::pieces(
    std::size_t y0, std::size_t y1,
    base::FunctionRef<EngineResult<void>(std::size_t, std::size_t)> take) const {
  if (y0 >= y1) return {};
  if (!document_) return take(y0, y1);
  y1 = std::min(y1, rows_);
  const auto hand = [&](std::size_t y, std::size_t rows) {
    return take(std::max(y, y0), std::min(y + rows, y1));
  };
  auto done = [&]() -> EngineResult<void> {
    for (std::size_t y = y0 / BAND_ROWS * BAND_ROWS; y < y1;) {
      const std::size_t k = y / BAND_ROWS;
      if (kept_->has(k)) {
        if ((current_ = kept_->load(k, y))) {
          if (auto taken = hand(y, std::min(BAND_ROWS, rows_ - y)); !taken) return taken;
          y += BAND_ROWS;
          // A later pass stops between the bands it reads as the first stops between those it renders.
          if (base::stop_requested()) return fail(EngineError::cancelled());
          continue;
        }
      }
      // The bands from here on that were not kept, rendered in one go; each is kept for a later
      // pass unless this one said that no later pass reads it.
      std::size_t end = y + BAND_ROWS;
      while (end < y1 && !kept_->has(end / BAND_ROWS)) end += BAND_ROWS;
      auto rendered = each_band(
          *document_,
          [&](compose::Buffer& band, std::size_t by, std::size_t rows) -> EngineResult<void> {
            current_ = Current{band.pixels.data(), nullptr, 0, by};
            if (auto taken = hand(by, rows); !taken) return taken;
            if (done_ < by + rows) kept_->keep(by / BAND_ROWS, band.pixels.data(), rows);
            return {};
          },
          y, std::min(end, y1));
      if (!rendered) return rendered;
      y = end;
    }
    return {};
  }();
  current_.reset();
  return done;
}

EngineResult<void> WebPixels::each_band(
    const doc::Document& document,
    base::FunctionRef<EngineResult<void>(compose::Buffer&, std::size_t, std::size_t)> take, std::size_t first,
    std::size_t end) {
  const auto canvas = canvas_of(document);
  if (!canvas) return fail(std::move(canvas.error()));
  // The web file's samples are encoded ones: a 32-bit document is composited in its linear light,
  // and the composite leaves it through the profile the document entered 32 bits with.
  const color::SampleSpace space = doc::sample_space(document);
  std::optional<color::SampleCarry> leave;
  if (space.linear()) {
    auto carry = color::SampleCarry::make(space, space.at_depth(color::SampleType::U8));
    if (!carry) return fail(other("colour management: " + carry.error().message()));
    leave = std::move(*carry);
  }
  const geom::Rect& rect = *canvas;
  const compose::pattern::PreparedPatterns patterns(document);
  compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Each band is rendered once and never asked for again: the effect maps cut to it go with it
  // instead of piling up in the process-wide cache, as on a save's band road.
  ctx.regions_once = true;
  const auto rows_total = static_cast<std::size_t>(rect.height());
  // Bands of whole tiles, so that every tile is the one a single render of the canvas makes.
  compose::Buffer band;
  for (std::size_t y = first / BAND_ROWS * BAND_ROWS; y < std::min(rows_total, end); y += BAND_ROWS) {
    const std::size_t rows = std::min(BAND_ROWS, rows_total - y);
    const geom::Rect piece{0, static_cast<std::int32_t>(y), rect.x1, static_cast<std::int32_t>(y + rows)};
    if (auto done = compose::render_parts_into(document, piece, RENDER_TILE, ctx, band); !done)
      return fail(other(done.error().message()));
    if (leave) leave_light(*leave, band.pixels, static_cast<std::size_t>(rect.width()));
    if (auto taken = take(band, y, rows); !taken) return taken;
    // A save whose caller or job asks it to stop stops between bands.
    if (base::stop_requested()) return fail(EngineError::cancelled());
  }
  return {};
}

WebPixels WebPixels::of_layer(const raster::Surface& layer, std::size_t width, std::size_t rows) {
  WebPixels out;
  out.layer_ = &layer;
  out.width_ = width;
  out.rows_ = rows;
  return out;
}

const Rgba* WebPixels::row(std::size_t y, std::size_t x0, std::size_t x1, Rgba* scratch) const {
  if (layer_) {
    constexpr auto SIDE = static_cast<std::size_t>(geom::TILE_SIZE);
    const std::array<float, 256>& floats = byte_floats();
    const raster::TileMap& tiles = layer_->tiles();
    const std::span<const std::uint8_t> blank = layer_->default_bytes();
    Rgba* o = scratch;
    for (std::size_t x = x0; x < x1;) {
      const std::size_t end = std::min(x1, (x / SIDE + 1) * SIDE);
      const auto tile = tiles.find(
          geom::TileCoord{static_cast<std::int32_t>(x / SIDE), static_cast<std::int32_t>(y / SIDE)});
      if (tile == tiles.end()) {
        const Rgba fill{floats[blank[0]], floats[blank[1]], floats[blank[2]], floats[blank[3]]};
        for (; x < end; ++x) *o++ = fill;
        continue;
      }
      const std::uint8_t* b = tile->second->data.data() + ((y % SIDE) * SIDE + x % SIDE) * 4;
      for (; x < end; ++x, b += 4) *o++ = {floats[b[0]], floats[b[1]], floats[b[2]], floats[b[3]]};
    }
    return scratch;
  }
  if (document_) {
    if (!current_ || y < current_->y0 || y >= current_->y0 + BAND_ROWS)
      throw base::Panic("a banded web image's row read outside its piece");
    const std::size_t at = (y - current_->y0) * width_;
    if (current_->channels == 0) return current_->floats + at + x0;
    unpack_row(current_->bytes + at * current_->channels, current_->channels, x0, x1, scratch);
    return scratch;
  }
  if (bands_.empty()) return plain_.data() + y * width_ + x0;
  const Band& band = bands_[y / BAND_ROWS];
  const std::size_t at = (y % BAND_ROWS) * width_;
  if (band.channels == 0) return band.floats.data() + at + x0;
  unpack_row(pages_.data() + band.at + at * band.channels, band.channels, x0, x1, scratch);
  return scratch;
}

std::size_t WebPixels::held_bytes() const noexcept {
  std::size_t n = 0;
  for (const Band& b : bands_) n += b.bytes + b.floats.size() * sizeof(Rgba);
  return n;
}

void WebPixels::done_before(std::size_t y) {
  done_ = std::max(done_, y);
  if (!consumed_ || bands_.empty()) return;
  for (std::size_t k = 0; k < bands_.size() && ((k + 1) * BAND_ROWS <= y || y >= rows_); ++k) {
    // The floats are swapped out, not cleared: a cleared vector keeps its memory.
    pages_.give_back(bands_[k].at, bands_[k].bytes);
    bands_[k].bytes = 0;
    compose::Pixels().swap(bands_[k].floats);
  }
}

}  // namespace ostrel::cmds::web_cmds
