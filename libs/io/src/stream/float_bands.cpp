#include "ostrel/io/float_bands.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/raster/tile.hpp"
#include "readers.hpp"

namespace ostrel::io {

struct FloatBands::State {
  std::string name;
  std::span<const std::uint8_t> bytes;
  codecs::Format format = codecs::Format::Tiff;
  std::function<void(std::span<const std::uint8_t>)> rows_done;
  std::unique_ptr<codecs::BandDecoder> decoder;
  codecs::ImageHeader header;  // as the decoder opened it, before a row was read
  std::optional<ImportResult> imported;
  raster::Surface* surface = nullptr;
  geom::Rect canvas;
  // The rows the decoder has handed out, and the first row of tiles still held: a band that begins
  // above it is of a pass begun again, which reads the file again from its top.
  std::uint32_t decoded = 0;
  std::int32_t held_from = 0;
  base::RawBytes rows;
  bool failed = false;

  // The part of the file the rows up to `rows` are done with: where the decoder says (from the top,
  // or from the end back for a file stored bottom up), else their share of the file (a TIFF's strips
  // may lie anywhere: pages let go too early are read again).
  std::span<const std::uint8_t> read_behind(std::uint64_t rows) const {
    if (rows >= header.height) return bytes;
    if (const auto from = decoder->bytes_done_from(); from && *from <= bytes.size()) return bytes.subspan(*from);
    const auto share = static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes.size()) * rows / header.height);
    const auto done = decoder->bytes_done();
    return bytes.first(static_cast<std::size_t>(done ? std::min<std::uint64_t>(share, *done) : share));
  }

  std::expected<void, IoError> fail(IoError error) {
    failed = true;
    return std::unexpected(std::move(error));
  }

  bool restart() {
    decoder = codecs::open_bands(format, bytes, codecs::DecodeOptions{});
    if (!decoder) return false;
    (void)surface->take_tiles(canvas);
    decoded = 0;
    held_from = 0;
    return true;
  }

  std::expected<void, IoError> supply(const geom::Rect& band, std::uint64_t budget) {
    // A road that reads the document whole gains nothing from the bands: the file is read whole.
    if (band == canvas) return fail(IoError::unsupported("the document is read whole"));
    const std::int32_t first = std::max(band.y0, canvas.y0) >> 8;
    if (first < held_from && !restart()) return fail(IoError::unsupported("the file is to be read whole"));
    const std::uint32_t want = static_cast<std::uint32_t>(
        std::min<std::int64_t>(header.height, (std::int64_t{band.y1} + 255) / 256 * 256));
    const std::uint64_t row_bytes = header.row_bytes();
    const std::uint64_t tile_bytes = std::uint64_t{surface->format().bytes_per_pixel()} * raster::TILE_PIXELS;
    const std::uint64_t columns = (std::uint64_t{header.width} + 255) / 256;
    // A row of tiles and the decoded rows it is made of, beside those of the band before.
    if (2 * (columns * tile_bytes + 256 * row_bytes) > budget)
      return fail(IoError::out_of_memory("not enough memory for a band of the picture"));
    try {
      while (decoded < want) {
        // Rows a row of tiles at a time, from a tile's first row: rows decoded before the band
        // (a pass begun again) are read and passed over.
        const std::uint32_t n = std::min<std::uint32_t>(256, header.height - decoded);
        base::size_for_writing(rows, static_cast<std::size_t>(n * row_bytes));
        if (auto read = decoder->read_rows(std::span(rows.data(), static_cast<std::size_t>(n * row_bytes))); !read)
          return fail(IoError::codec(std::move(read.error())));
        if (rows_done) rows_done(read_behind(decoded + n));
        if (static_cast<std::int32_t>(decoded >> 8) >= first) {
          raster::Surface made = flat::layer_rows(header, std::span(rows.data(), static_cast<std::size_t>(n * row_bytes)),
                                                  n, decoded);
          for (const auto& [coord, tile] : made.tiles()) surface->put_tiles(raster::TileEntry{coord, tile});
        }
        decoded += n;
      }
    } catch (const std::bad_alloc&) {
      return fail(IoError::out_of_memory("not enough memory for a band of the picture"));
    }
    held_from = std::max(held_from, first);
    return {};
  }

  void release(const geom::Rect& band) {
    // The next band begins at this one's end: the rows of tiles above the one that row lies in are
    // done, and all of them after the last band.
    const bool last = band.y1 >= canvas.y1;
    const std::int32_t keep = last ? canvas.y1 : (band.y1 >> 8) << 8;
    if (keep <= canvas.y0) return;
    (void)surface->take_tiles(geom::Rect{canvas.x0, canvas.y0, canvas.x1, keep});
    held_from = std::max(held_from, keep >> 8);
  }
};

FloatBands::FloatBands(std::unique_ptr<State> state) : state_(std::move(state)) {}
FloatBands::~FloatBands() = default;

std::unique_ptr<FloatBands> FloatBands::open(std::string_view name, std::span<const std::uint8_t> bytes,
                                             const ExportCallbacks& callbacks) {
  if (!imports_as_flat(name, bytes)) return nullptr;
  const auto format = codecs::format::detect(bytes);
  if (!format || (*format != codecs::Format::Tiff && *format != codecs::Format::Pnm &&
                  *format != codecs::Format::OpenExr))
    return nullptr;
  // A TIFF page that carries Photoshop layers opens them.
  if (*format == codecs::Format::Tiff && codecs::tiff::photoshop_tags(bytes).layer_data) return nullptr;
  auto state = std::make_unique<State>();
  state->name = std::string(name);
  state->bytes = bytes;
  state->format = *format;
  state->rows_done = callbacks.input_done;
  state->decoder = codecs::open_bands(*format, bytes, codecs::DecodeOptions{});
  if (!state->decoder) return nullptr;
  const codecs::ImageHeader& h = state->decoder->header();
  if ((h.sample != codecs::SampleType::F32 && h.sample != codecs::SampleType::F16) || h.width == 0 ||
      h.height == 0 || !state->decoder->header_complete())
    return nullptr;
  if (const auto& layers = h.metadata.image_source_data; layers && !layers->empty()) return nullptr;
  state->header = h;
  state->imported.emplace(flat::banded_document(name, h, state->decoder->warnings(), flat::layer_surface(h)));
  flat::settle_banded_document(*format, bytes, state->imported->document);
  doc::Document& document = state->imported->document;
  if (document.layers.size() != 1) return nullptr;
  state->surface = document.layers.front().content.raster();
  if (!state->surface) return nullptr;
  state->canvas = geom::Rect::from_size(document.size.width, document.size.height);
  return std::unique_ptr<FloatBands>(new FloatBands(std::move(state)));
}

const doc::Document& FloatBands::document() const noexcept {
  return state_->imported->document;
}

std::vector<std::string> FloatBands::warnings() const {
  const State& s = *state_;
  // The import's word on the samples is of those the whole decode gives.
  codecs::ImageHeader decoded = s.header;
  decoded.sample = s.decoder->decoded_sample();
  return flat::banded_document("", decoded, s.decoder->warnings(), flat::layer_surface(s.header)).warnings;
}

BandHooks FloatBands::hooks(std::uint64_t memory_budget) {
  BandHooks hooks;
  State* state = state_.get();
  hooks.before = [state, memory_budget](const geom::Rect& band) { return state->supply(band, memory_budget); };
  hooks.after = [state](const geom::Rect& band) { state->release(band); };
  // A file whose rows told more than its header (which the whole read says) is read whole.
  hooks.done = [state]() -> std::expected<void, IoError> {
    if (!state->decoder->header_complete()) return state->fail(IoError::unsupported("the file is to be read whole"));
    return {};
  };
  return hooks;
}

bool FloatBands::failed() const noexcept {
  return state_->failed;
}

}  // namespace ostrel::io
