// Parallel band decoding of one TIFF page: one band per row of strips or tiles, each worker run with
// its own library decoder over the shared bytes, samples converted straight into the output.

#include <tiffio.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <cstring>
#include <new>
#include <utility>

#include "hub/decoder_notes.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/image.hpp"
#include "tiff/tiff.hpp"
#include "tiff/tiff_decode.hpp"
#include "tiff/tiff_ifd.hpp"

namespace ostrel::codecs::tiff {

// ---- the library decoder over the patched bytes -------------------------------------------------

struct LibTiff::State {
  DecoderContext context;
  std::uint64_t pos = 0;
  bool eof = false;
  std::string error;
  // Each decoder serves its bands in page order, so a kind of warning it has said once (libtiff
  // may say it at every line of every strip) adds nothing in a later band.
  std::vector<std::string> warning_kinds;
  std::vector<std::string> warnings;  // since the last take
  TIFF* tif = nullptr;

  ~State() {
    if (tif) TIFFClose(tif);
  }
};

namespace {

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* s = static_cast<LibTiff::State*>(handle);
  const std::span<const std::uint8_t> bytes = s->context.bytes;
  if (size <= 0) return 0;
  if (s->pos >= bytes.size()) {
    s->eof = true;
    return 0;
  }
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), bytes.size() - s->pos);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::memcpy(out, bytes.data() + s->pos, n);
  for (const Patch& p : s->context.patches) {
    const std::uint64_t lo = std::max(p.position, s->pos);
    const std::uint64_t hi = std::min(p.position + p.bytes.size(), s->pos + n);
    for (std::uint64_t k = lo; k < hi; ++k) out[k - s->pos] = p.bytes[k - p.position];
  }
  s->pos += n;
  if (n < static_cast<std::uint64_t>(size)) s->eof = true;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<LibTiff::State*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) base = s->context.bytes.size();
  std::uint64_t to;
  if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &to)) to = ~std::uint64_t{0};
  s->pos = to;
  return to;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<LibTiff::State*>(handle)->context.bytes.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list args) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  static_cast<LibTiff::State*>(user)->error = buf;
  return 1;
}
// libtiff's warnings are told to the decoder that met them (one per range of bands on the pool, so
// never a process-wide handler that would mix files and threads); the module name is libtiff's
// function, which tells users nothing. A decoder keeps each kind once, and a few dozen at most.
constexpr std::size_t MAX_DECODER_KINDS = 64;
int on_warning(TIFF*, void* user, const char*, const char* fmt, va_list args) {
  auto* s = static_cast<LibTiff::State*>(user);
  if (s->warning_kinds.size() >= MAX_DECODER_KINDS) return 1;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  try {
    std::string kind = warning_kind(buf);
    if (std::find(s->warning_kinds.begin(), s->warning_kinds.end(), kind) != s->warning_kinds.end()) return 1;
    s->warning_kinds.push_back(std::move(kind));
    s->warnings.emplace_back(buf);
  } catch (const std::bad_alloc&) {
    // Nothing may unwind through libtiff's frames; a warning lost to a full memory is the lesser harm.
  }
  return 1;
}

// Library errors: unsupported content, the library's own limits, and everything else as damage.
CodecError map_err(const std::string& message) {
  if (message.find("exceeds the maximum allowed") != std::string::npos ||
      message.find("Memory allocation") != std::string::npos) {
    return CodecError::limit("TIFF decoder limit");
  }
  if (message.find("not implemented") != std::string::npos || message.find("not supported") != std::string::npos ||
      message.find("not configured") != std::string::npos || message.find("unsupported") != std::string::npos ||
      message.find("Unsupported") != std::string::npos) {
    return CodecError::unsupported(Format::Tiff, message);
  }
  return CodecError::malformed(Format::Tiff, message.empty() ? "the TIFF decoder failed" : message);
}

}  // namespace

LibTiff::LibTiff(std::unique_ptr<State> state) : state_(std::move(state)) {}
LibTiff::LibTiff(LibTiff&&) noexcept = default;
LibTiff::~LibTiff() = default;

std::expected<LibTiff, CodecError> LibTiff::open(const DecoderContext& context) {
  auto state = std::make_unique<State>();
  state->context = context;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return std::unexpected(CodecError::limit("TIFF decoder limit"));
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::min<std::uint64_t>(context.max_alloc, INT64_MAX)));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, state.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, state.get());
  state->tif = TIFFClientOpenExt("ostrel", "rmc", state.get(), read_proc, write_proc, seek_proc, close_proc, size_proc,
                                 map_proc, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  if (!state->tif) return std::unexpected(map_err(state->error));
  return LibTiff(std::move(state));
}

std::uint32_t LibTiff::width() const {
  std::uint32_t v = 0;
  TIFFGetField(state_->tif, TIFFTAG_IMAGEWIDTH, &v);
  return v;
}
std::uint32_t LibTiff::height() const {
  std::uint32_t v = 0;
  TIFFGetField(state_->tif, TIFFTAG_IMAGELENGTH, &v);
  return v;
}
bool LibTiff::tiled() const { return TIFFIsTiled(state_->tif) != 0; }
std::uint64_t LibTiff::chunk_count() const {
  return tiled() ? TIFFNumberOfTiles(state_->tif) : TIFFNumberOfStrips(state_->tif);
}
std::uint16_t LibTiff::samples_per_pixel() const {
  std::uint16_t v = 1;
  TIFFGetFieldDefaulted(state_->tif, TIFFTAG_SAMPLESPERPIXEL, &v);
  return v;
}
std::uint64_t LibTiff::chunk_row_bytes() const {
  return tiled() ? TIFFTileRowSize64(state_->tif) : TIFFScanlineSize64(state_->tif);
}
std::uint64_t LibTiff::chunk_bytes(std::uint64_t chunk) const {
  if (tiled()) return TIFFTileSize64(state_->tif);
  std::uint32_t rps = 0;
  TIFFGetFieldDefaulted(state_->tif, TIFFTAG_ROWSPERSTRIP, &rps);
  const std::uint32_t h = height();
  rps = std::min(std::max<std::uint32_t>(rps, 1), h);
  const std::uint64_t per_plane = (h + rps - 1) / rps;
  const std::uint64_t row0 = (chunk % per_plane) * rps;
  const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rps, h - std::min<std::uint64_t>(row0, h)));
  return TIFFVStripSize64(state_->tif, rows);
}

std::pair<std::uint64_t, std::uint64_t> LibTiff::stored_extent(std::uint64_t chunk) const {
  const auto k = static_cast<std::uint32_t>(chunk);
  return {TIFFGetStrileOffset(state_->tif, k), TIFFGetStrileByteCount(state_->tif, k)};
}

LibTiff::ReadResult LibTiff::read_chunk(std::uint64_t chunk, std::span<std::uint8_t> out) {
  state_->eof = false;
  state_->error.clear();
  const tmsize_t n = tiled() ? TIFFReadEncodedTile(state_->tif, static_cast<std::uint32_t>(chunk), out.data(),
                                                   static_cast<tmsize_t>(out.size()))
                             : TIFFReadEncodedStrip(state_->tif, static_cast<std::uint32_t>(chunk), out.data(),
                                                    static_cast<tmsize_t>(out.size()));
  if (n >= 0) return ReadResult::Ok;
  return state_->eof ? ReadResult::EndOfFile : ReadResult::Failed;
}

CodecError LibTiff::last_error() const { return map_err(state_->error); }

std::vector<std::string> LibTiff::take_warnings() { return std::exchange(state_->warnings, {}); }

// ---- samples ------------------------------------------------------------------------------------

namespace {

// One row of samples from a decoded chunk into the output, converted by the source kind.
void transfer(Src kind, std::uint32_t bits, std::span<const std::uint8_t> src, std::size_t src_step,
              std::size_t src_start, std::uint8_t* dst, std::size_t dst_step, std::size_t dst_start,
              std::size_t pixels) {
  switch (kind) {
    case Src::Packed: {
      const std::uint32_t max = (1u << bits) - 1;
      for (std::size_t s = 0; s < pixels; ++s) {
        const std::size_t bit = s * bits;
        const std::size_t byte = bit / 8;
        const std::uint32_t b = byte < src.size() ? src[byte] : 0;
        const std::uint32_t v = (b >> (8 - bits - bit % 8)) & max;
        dst[dst_start + s * dst_step] = static_cast<std::uint8_t>(v * 255 / max);
      }
      break;
    }
    case Src::U8:
      for (std::size_t s = 0; s < pixels; ++s) dst[dst_start + s * dst_step] = src[src_start + s * src_step];
      break;
    case Src::U16:
    case Src::F16:
      for (std::size_t s = 0; s < pixels; ++s)
        std::memcpy(dst + 2 * (dst_start + s * dst_step), src.data() + 2 * (src_start + s * src_step), 2);
      break;
    case Src::F32:
      for (std::size_t s = 0; s < pixels; ++s)
        std::memcpy(dst + 4 * (dst_start + s * dst_step), src.data() + 4 * (src_start + s * src_step), 4);
      break;
    case Src::U32:
      for (std::size_t s = 0; s < pixels; ++s) {
        std::uint32_t v;
        std::memcpy(&v, src.data() + 4 * (src_start + s * src_step), 4);
        const std::uint16_t hi = static_cast<std::uint16_t>(v >> 16);
        std::memcpy(dst + 2 * (dst_start + s * dst_step), &hi, 2);
      }
      break;
    case Src::U64:
      for (std::size_t s = 0; s < pixels; ++s) {
        std::uint64_t v;
        std::memcpy(&v, src.data() + 8 * (src_start + s * src_step), 8);
        const std::uint16_t hi = static_cast<std::uint16_t>(v >> 48);
        std::memcpy(dst + 2 * (dst_start + s * dst_step), &hi, 2);
      }
      break;
    case Src::F64:
      for (std::size_t s = 0; s < pixels; ++s) {
        double v;
        std::memcpy(&v, src.data() + 8 * (src_start + s * src_step), 8);
        const float f = static_cast<float>(v);
        std::memcpy(dst + 4 * (dst_start + s * dst_step), &f, 4);
      }
      break;
  }
}

// Indices through the colour map; an index past the map leaves the pixel black.
void expand_palette(const Layout& l, std::span<const std::uint8_t> row, std::uint8_t* dst, std::size_t pixels) {
  const auto& map = *l.palette;
  const std::size_t ch = channels(l.layout);
  const std::size_t color = std::min<std::size_t>(ch, 3);
  for (std::size_t p = 0; p < pixels; ++p) {
    std::size_t index = 0;
    if (l.kind == Src::Packed) {
      const std::size_t bit = p * l.bits, byte = bit / 8;
      const std::uint32_t b = byte < row.size() ? row[byte] : 0;
      index = (b >> (8 - l.bits - bit % 8)) & ((1u << l.bits) - 1);
    } else if (l.kind == Src::U8) {
      index = p < row.size() ? row[p] : 0;
    } else {
      std::uint16_t v = 0;
      if (2 * p + 2 <= row.size()) std::memcpy(&v, row.data() + 2 * p, 2);
      index = v;
    }
    if (index >= map.size()) continue;
    for (std::size_t c = 0; c < color; ++c) {
      if (l.sample == SampleType::U16) {
        std::memcpy(dst + 2 * (p * ch + c), &map[index][c], 2);
      } else {
        dst[p * ch + c] = static_cast<std::uint8_t>(map[index][c] >> 8);
      }
    }
  }
}

void post_process(const Layout& l, std::span<std::uint8_t> band) {
  const std::size_t ch = channels(l.layout);
  const bool alpha = has_alpha(l.layout);
  const bool unpremultiply = l.associated && alpha;
  switch (l.sample) {
    case SampleType::U8:
      for (std::size_t at = 0; at + ch <= band.size(); at += ch) {
        std::uint8_t* p = band.data() + at;
        if (l.invert) p[0] = static_cast<std::uint8_t>(255 - p[0]);
        if (!unpremultiply) continue;
        const std::uint32_t a = p[ch - 1];
        for (std::size_t c = 0; c + 1 < ch; ++c)
          p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>((p[c] * 255u + a / 2) / a, 255));
      }
      break;
    case SampleType::U16:
      for (std::size_t at = 0; at + 2 * ch <= band.size(); at += 2 * ch) {
        std::uint16_t p[8];
        std::memcpy(p, band.data() + at, 2 * ch);
        if (l.invert) p[0] = static_cast<std::uint16_t>(65535 - p[0]);
        if (unpremultiply) {
          const std::uint64_t a = p[ch - 1];
          for (std::size_t c = 0; c + 1 < ch; ++c)
            p[c] = a == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::uint64_t>((p[c] * 65535ull + a / 2) / a, 65535));
        }
        std::memcpy(band.data() + at, p, 2 * ch);
      }
      break;
    case SampleType::F16:
      for (std::size_t at = 0; at + 2 * ch <= band.size(); at += 2 * ch) {
        std::uint16_t p[8];
        std::memcpy(p, band.data() + at, 2 * ch);
        float f[8]{};
        for (std::size_t c = 0; c < ch; ++c) f[c] = f16_to_f32(p[c]);
        if (l.invert) f[0] = 1.0f - f[0];
        if (unpremultiply && f[ch - 1] > 0.0f)
          for (std::size_t c = 0; c + 1 < ch; ++c) f[c] /= f[ch - 1];
        for (std::size_t c = 0; c < ch; ++c) p[c] = f32_to_f16(f[c]);
        std::memcpy(band.data() + at, p, 2 * ch);
      }
      break;
    case SampleType::F32:
      for (std::size_t at = 0; at + 4 * ch <= band.size(); at += 4 * ch) {
        float f[8];
        std::memcpy(f, band.data() + at, 4 * ch);
        if (l.invert) f[0] = 1.0f - f[0];
        if (unpremultiply && f[ch - 1] > 0.0f)
          for (std::size_t c = 0; c + 1 < ch; ++c) f[c] /= f[ch - 1];
        std::memcpy(band.data() + at, f, 4 * ch);
      }
      break;
  }
}

struct BandResult {
  Tally tally;
  std::optional<CodecError> error;
};

void append(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void decode_band(const Layout& l, std::span<std::uint8_t> band, std::uint64_t i, LibTiff& dec,
                 std::vector<std::uint8_t>& scratch, BandResult& result) {
  const std::uint64_t out_row = l.out_row();
  const std::uint64_t rows = band.size() / out_row;
  const std::size_t ch = channels(l.layout);
  const std::size_t out_sample = bytes_per_sample(l.sample);
  const bool direct_kind = l.kind == Src::U8 || l.kind == Src::U16 || l.kind == Src::F16 || l.kind == Src::F32;
  for (std::uint32_t j = 0; j < l.planes; ++j) {
    const std::uint64_t plane = (has_alpha(l.layout) && l.planar && j + 1 == ch) ? l.alpha_source : j;
    for (std::uint64_t c = 0; c < l.chunks_across; ++c) {
      std::uint64_t index;
      if (__builtin_mul_overflow(plane, l.chunks_per_plane, &index) ||
          __builtin_add_overflow(index, i * l.chunks_across + c, &index) || index >= (1ull << 32)) {
        result.error = CodecError::malformed(Format::Tiff, "chunk index out of range");
        return;
      }
      const std::uint64_t row_bytes = dec.chunk_row_bytes();
      const std::uint64_t size = dec.chunk_bytes(index);
      if (row_bytes == 0) {
        result.error = CodecError::malformed(Format::Tiff, "empty chunk row");
        return;
      }
      const bool direct = !l.palette && !l.planar && direct_kind && l.chunks_across == 1 &&
                          dec.samples_per_pixel() == ch && row_bytes == out_row && band.size() == size;
      std::span<std::uint8_t> target;
      if (direct) {
        target = band;
      } else {
        if (size > l.budget) {
          result.error = CodecError::limit(fmt::format("a {} byte strip or tile", size));
          return;
        }
        scratch.resize(static_cast<std::size_t>(size));
        target = scratch;
      }
      switch (dec.read_chunk(index, target)) {
        case LibTiff::ReadResult::Ok:
          ++result.tally.decoded;
          break;
        case LibTiff::ReadResult::EndOfFile:
          // Cut off by the end of the file: its rows stay as they are, the page goes on.
          ++result.tally.missing;
          continue;
        case LibTiff::ReadResult::Failed:
          result.error = dec.last_error();
          return;
      }
      if (direct) continue;
      const std::uint64_t x = c * l.chunk_width;
      const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(l.chunk_width, l.width - x));
      const std::uint64_t krows = std::min<std::uint64_t>(rows, size / row_bytes);
      for (std::uint64_t k = 0; k < krows; ++k) {
        const std::span<const std::uint8_t> src(scratch.data() + k * row_bytes, static_cast<std::size_t>(row_bytes));
        std::uint8_t* dst = band.data() + k * out_row + x * ch * out_sample;
        if (l.palette) {
          expand_palette(l, src, dst, w);
        } else if (l.planar) {
          transfer(l.kind, l.bits, src, 1, 0, dst, ch, j, w);
        } else if (direct_kind && dec.samples_per_pixel() == ch) {
          std::memcpy(dst, src.data(), w * ch * out_sample);
        } else {
          for (std::size_t o = 0; o < ch; ++o) {
            const std::size_t from = (has_alpha(l.layout) && o + 1 == ch) ? l.alpha_source : o;
            transfer(l.kind, l.bits, src, l.samples_per_chunk_pixel, from, dst, ch, o, w);
          }
        }
      }
    }
  }
  if (l.invert || l.associated) post_process(l, band);
  // While the band is still in cache: no NaN or infinity leaves the reader to spread in a filter.
  make_finite(band, l.sample, result.tally.non_finite);
}

}  // namespace

std::expected<Tally, CodecError> decode_bands(const Layout& layout, std::span<std::uint8_t> out,
                                              std::uint64_t band_size, const DecoderContext& context,
                                              std::uint64_t first) {
  band_size = std::max<std::uint64_t>(band_size, 1);
  const std::uint64_t bands = (out.size() + band_size - 1) / band_size;
  std::vector<BandResult> results(static_cast<std::size_t>(bands));
  // The first band known to fail: the bands after it are left, those before it never, so the error
  // given is always that of the first damaged band, however the pool shares the bands out.
  std::atomic<std::size_t> failed = SIZE_MAX;
  base::parallel_for_ranges(static_cast<std::size_t>(bands), 1, [&](std::size_t begin, std::size_t end) {
    if (begin > failed.load(std::memory_order_relaxed)) return;
    auto dec = LibTiff::open(context);
    std::vector<std::uint8_t> scratch;
    for (std::size_t i = begin; i < end; ++i) {
      if (i > failed.load(std::memory_order_relaxed)) return;
      const std::uint64_t at = i * band_size;
      const std::span<std::uint8_t> band = out.subspan(static_cast<std::size_t>(at),
                                                       static_cast<std::size_t>(std::min<std::uint64_t>(band_size, out.size() - at)));
      if (!dec) {
        results[i].error = CodecError::malformed(Format::Tiff, dec.error().message());
      } else {
        decode_band(layout, band, first + i, *dec, scratch, results[i]);
        // A decoder serves the bands of its range: what it said on opening goes with the first.
        append(results[i].tally.warnings, dec->take_warnings());
      }
      if (results[i].error) {
        std::size_t known = failed.load(std::memory_order_relaxed);
        while (i < known && !failed.compare_exchange_weak(known, i, std::memory_order_relaxed)) {
        }
      }
    }
  });
  Tally total;
  for (BandResult& r : results) {
    if (r.error) return std::unexpected(*r.error);
    total.decoded += r.tally.decoded;
    total.missing += r.tally.missing;
    total.non_finite += r.tally.non_finite;
    append(total.warnings, std::move(r.tally.warnings));
  }
  return total;
}

namespace {

// A page handed out a few rows of strips or tiles at a time: each read decodes the rows of chunks
// it reaches into a buffer of their size, on the pool as the whole decode does, and what the next
// read starts within stays for it.
class PageBands final : public BandDecoder {
 public:
  PageBands(std::span<const std::uint8_t> bytes, PagePlan plan, std::uint64_t max_alloc)
      : bytes_(bytes), plan_(std::move(plan)), max_alloc_(max_alloc) {
    const Layout& l = plan_.layout;
    header_.width = l.width;
    header_.height = l.height;
    header_.layout = l.layout;
    header_.sample = l.sample;
    header_.metadata = plan_.metadata;
    header_.icc_profile = plan_.icc_profile;
    if (plan_.pages) warnings_.push_back(*plan_.pages);
    for (const std::string& w : plan_.warnings) notes_.add(w);
    notes_.move_into(warnings_);
  }

  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    const std::uint64_t row = plan_.layout.out_row();
    if (row == 0 || out.size() % row != 0 || out.size() / row > plan_.layout.height - next_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    const std::uint64_t count = out.size() / row;
    for (std::uint64_t done = 0; done < count;) {
      const std::uint64_t r = next_ + done;
      if (r >= held_end_)
        if (auto ok = decode_from(r, count - done); !ok) return ok;
      const std::uint64_t take = std::min(held_end_ - r, count - done);
      std::memcpy(out.data() + done * row, held_.data() + (r - held_first_) * row, static_cast<std::size_t>(take * row));
      done += take;
    }
    next_ += count;
    // A page the file's end cuts short is told of as a whole decode tells of it, once all of it is read.
    if (next_ == plan_.layout.height && missing_ > 0) {
      if (decoded_ == 0)
        return std::unexpected(err("the image data is missing (cut off or past the end of the file)"));
      warnings_.insert(warnings_.begin(), DecodeWarning::Truncated{Format::Tiff});
      missing_ = 0;
    }
    return {};
  }
  std::span<const std::uint8_t> rows_in_place() const override {
    if (!plan_.rows_at) return {};
    return bytes_.subspan(static_cast<std::size_t>(*plan_.rows_at),
                          static_cast<std::size_t>(plan_.layout.out_row() * plan_.layout.height));
  }

 private:
  // The rows of strips or tiles from the one holding row r to the one holding row r + want − 1.
  std::expected<void, CodecError> decode_from(std::uint64_t r, std::uint64_t want) {
    const Layout& l = plan_.layout;
    const std::uint64_t per = std::min<std::uint64_t>(l.height, l.chunk_height);
    const std::uint64_t k0 = r / per, k1 = std::max(k0 + 1, (r + want + per - 1) / per);
    held_first_ = k0 * per;
    held_end_ = std::min<std::uint64_t>(l.height, k1 * per);
    // Zeroed first, as the whole decode's buffer is: a short strip leaves its missing rows so.
    held_.assign(static_cast<std::size_t>((held_end_ - held_first_) * l.out_row()), 0);
    const DecoderContext context{bytes_, plan_.patches, max_alloc_};
    auto tally = decode_bands(l, held_, plan_.band, context, k0);
    if (!tally) return std::unexpected(std::move(tally.error()));
    for (const std::string& w : tally->warnings) notes_.add(w);
    notes_.move_into(warnings_);
    if (tally->non_finite.any()) {
      // One warning for the file, counted over every band read so far.
      non_finite_ += tally->non_finite;
      note_non_finite(warnings_, non_finite_, l.sample);
    }
    // Where every chunk lies inside the file none is cut off; a page cut short was taken knowingly.
    if (tally->missing > 0 && plan_.chunks_inside)
      return std::unexpected(err("the image data is missing (cut off or past the end of the file)"));
    missing_ += tally->missing;
    decoded_ += tally->decoded;
    if (plan_.lab) convert_ab(held_, channels(l.layout), l.sample, plan_.cielab, false);
    return {};
  }

  std::span<const std::uint8_t> bytes_;
  PagePlan plan_;
  DecoderNotes notes_{Format::Tiff};
  std::uint64_t max_alloc_ = 0;
  std::vector<std::uint8_t> held_;
  std::uint64_t held_first_ = 0, held_end_ = 0, next_ = 0;
  std::uint64_t missing_ = 0, decoded_ = 0;  // chunks of a page cut short
  NonFinite non_finite_;
};

}  // namespace

std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                                        const PageAt& page) {
  auto plan = plan_page(bytes, page, options);
  if (!plan || (!plan->chunks_inside && !options.bands_of_cut_files)) return nullptr;
  // Float rows are looked at for samples that are not numbers: never handed out as the file holds them.
  if (plan->layout.sample == SampleType::F16 || plan->layout.sample == SampleType::F32) plan->rows_at.reset();
  return std::make_unique<PageBands>(bytes, std::move(*plan), options.limits.max_alloc);
}

}  // namespace ostrel::codecs::tiff
