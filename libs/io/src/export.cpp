// The one export entry: the target path's last piece names the format, and the document goes to
// that format's writer. Formats the system reads but does not write are refused with a message
// that names an alternative.

#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "flat/pixels.hpp"
#include "ostrel/base/memory_refusal.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/document_walk.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/pdf.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/codecs/content.hpp"
#include "readers.hpp"
#include "save_queue.hpp"
#include "stream/bands.hpp"
#include "stream/disk_room.hpp"

namespace ostrel::io {
namespace {

std::expected<format::store::RgbaImage, IoError> reduced(const doc::Document& document, std::uint32_t side) {
  auto buffer = compose::thumbnail_buffer(document, side);
  if (!buffer) return std::unexpected(IoError::unsupported(buffer.error().message()));
  compose::show_on_screen(document, *buffer);
  compose::Rgba8Image rgba = compose::to_rgba8(*buffer);
  return format::store::RgbaImage{std::move(rgba.bytes), rgba.width, rgba.height};
}

// The bundle written into the sink as its objects are compressed, by the writer the options name
// (which then keeps what a later save can reuse) or a fresh one.
std::expected<std::vector<std::string>, IoError> export_native_into(const doc::Document& document,
                                                                    std::string_view path,
                                                                    const ExportOptions& options,
                                                                    const ExportCallbacks& callbacks,
                                                                    codecs::ByteSink& sink) {
  const std::optional<doc::Document> renamed = named_for_file(document, path);
  const doc::Document& named = renamed ? *renamed : document;
  format::store::SaveOptions images;
  auto thumbnail = reduced(named, 256);
  if (!thumbnail) return std::unexpected(thumbnail.error());
  images.thumbnail = std::move(*thumbnail);
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(0.15f);
  auto preview = reduced(named, 1024);
  if (!preview) return std::unexpected(preview.error());
  images.preview = std::move(*preview);
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(0.4f);
  format::store::QelpakWriter fresh;
  format::store::QelpakWriter& writer = options.bundle_writer ? *options.bundle_writer : fresh;
  if (auto written = writer.save_zip_into(named, images, sink); !written)
    return std::unexpected(IoError::native(written.error()));
  return std::vector<std::string>();
}

// A TIFF target keeps the layers when asked to, unless the one layer is a plain background.
bool layered_tiff(const doc::Document& document, const ExportOptions& options) {
  if (!options.tiff_layers) return false;
  const raster::Surface* only = compose::single_layer(document);
  const doc::Layer* layer = only ? &document.layers.front() : nullptr;
  return !(layer && layer->locks.transparency && layer->locks.position && !layer->clipped);
}

// What the OpenRaster and PDF writers hold for the whole canvas at once, as bench/save_weights.py
// measured them. OpenRaster: the float composite of its merged image, that image in 8 or 16 bits,
// a layer's pixels and their PNG files, each layer's once more, and the archive they are gathered
// into.
std::uint64_t whole_canvas_bytes(const doc::Document& document, std::string_view piece) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  const std::uint64_t colours = color::channels(color::layer_mode(document.mode));
  const std::uint64_t pixel = (colours + 1) * std::uint64_t{color::bytes(document.depth)};
  const std::uint64_t pixels =
      base::sat_mul(std::uint64_t{document.size.width}, std::uint64_t{document.size.height});
  if (piece == "ora") {
    // Its PNG files hold 8 or 16 bits.
    const std::uint64_t stored = std::min<std::uint64_t>(pixel, 2 * (colours + 1));
    const std::uint64_t layers = std::max<std::uint64_t>(document.layer_count(), 1);
    return base::sat_add(base::sat_mul(pixels, 24 + stored * 7 / 2 + (layers - 1) * stored), 48 * MIB);
  }
  // The composite as a surface, made a band of floats at a time; its 8-bit page, the deflated page
  // and the file, which is copied once more as it is handed over.
  return base::sat_add(base::sat_add(flat::detail::composited_band_bytes(document, false),
                                     base::sat_mul(pixels, pixel + 4 * std::max<std::uint64_t>(colours, 2))),
                       32 * MIB);
}

std::expected<ExportResult, IoError> dispatch(const doc::Document& document, std::string_view path,
                                              const ExportOptions& options, const ExportCallbacks& callbacks) {
  const std::string piece = target_piece(path);
  if (piece == "ora" || piece == "pdf") {
    if (auto room = flat::detail::admit_picture(whole_canvas_bytes(document, piece), callbacks); !room)
      return std::unexpected(room.error());
  }
  if (piece == "af" || piece == "afpub" || piece == "afphoto" || piece == "afdesign")
    return std::unexpected(
        IoError::unsupported("Affinity export is not implemented; save a new PSD, PNG or .ostrel copy"));
  if (piece == "pdn")
    return std::unexpected(
        IoError::unsupported("PDN is import-only; save as .ostrel to preserve all layers and blend modes"));
  if (piece == "kra" || piece == "krz")
    return std::unexpected(IoError::unsupported(
        "Krita files are import-only; save as .ora to open the layers in Krita, or .ostrel to keep everything"));
  if (piece == "ora") {
    if (document.mode != color::ColorMode::Rgb && document.mode != color::ColorMode::Grayscale)
      return std::unexpected(
          IoError::unsupported("OpenRaster holds RGB layers; convert the document to RGB or Grayscale first"));
    return branches::export_open_raster(document, options, callbacks);
  }
  if (piece == "pdf") return pdf::export_document(document);
  const auto flat_format = codecs::format::from_extension(piece);
  if (!flat_format) return std::unexpected(IoError::unknown_format(std::string(path)));
  return flat::export_flat_with(document, *flat_format, options, callbacks);
}

// Whether dispatch ends in the flat export, which announces its own bands.
bool flat_target(const doc::Document& document, std::string_view path, const ExportOptions& options) {
  const std::string piece = target_piece(path);
  if (piece == "ora" || piece == "pdf" || piece == "psd" || piece == "psb" || format::is_native_extension(piece))
    return false;
  const auto format = codecs::format::from_extension(piece);
  return format && !(*format == codecs::Format::Tiff && layered_tiff(document, options));
}

}  // namespace

std::uint64_t known_file_bytes(const doc::Document& document, std::string_view export_name,
                               const ExportOptions& options) {
  const std::string piece = target_piece(export_name);
  if (piece == "psd" || piece == "psb")
    return branches::least_merged_bytes(document, piece == "psb" || options.psb, options);
  if (!flat_target(document, export_name, options)) return 0;
  const codecs::Format format = *codecs::format::from_extension(piece);
  // A format that cannot hold a picture of this size says so itself, before anything is made.
  if (!flat::detail::writable(document, format, options.encode)) return 0;
  return flat::detail::known_file_bytes(document.size.width, document.size.height,
                                        flat::detail::layout_of(color::layer_mode(document.mode), false),
                                        flat::detail::sample_of(document.depth), format, options.encode);
}

namespace {

// The two previews, each rendered from a copy reduced below twice its side as float RGBA and kept
// as 8-bit; the objects compressed ahead of the one being written and each worker's compressor;
// what the writer keeps for the next save; the manifest, about a hundred bytes for every tile a
// layer may hold; and a byte a pixel of the tiles the layers store, as they are read and hashed
// (measured by bench/save_weights.py).
std::uint64_t native_save_bytes(const doc::Document& document, const ExportOptions& options) {
  constexpr std::uint64_t PREVIEWS = 2048 * 2048 * 4 + 1024 * 1024 * (16 + 4) + 256 * 256 * (16 + 4);
  constexpr std::uint64_t COMPRESSORS = std::uint64_t{64} << 20;
  const std::uint64_t positions =
      (std::uint64_t{document.size.width} + 255) / 256 * ((std::uint64_t{document.size.height} + 255) / 256);
  const std::uint64_t manifest =
      base::sat_mul(base::sat_mul(positions, std::uint64_t{document.layer_count() + 1}), std::uint64_t{96});
  const std::uint64_t kept = options.bundle_writer ? options.bundle_writer->compressed_limit
                                                   : format::store::QelpakWriter().compressed_limit;
  std::uint64_t tiles = 0;
  for (const doc::WalkEntry& entry : document.walk()) {
    if (const raster::Surface* s = entry.layer->content.raster()) tiles += s->tiles().size();
    if (entry.layer->mask) tiles += entry.layer->mask->surface.tiles().size();
  }
  tiles = base::sat_mul(tiles, std::uint64_t{geom::TILE_SIZE} * geom::TILE_SIZE);
  // A large file the document keeps (a smart object's source) is compressed whole into a frame of its
  // own, perhaps while others are.
  std::uint64_t files = 0;
  std::unordered_set<const void*> seen;
  doc::for_each_kept_file(document, [&](const doc::SharedBytes& file) {
    if (file->size() > format::store::KEPT_ROOM && seen.insert(file.get()).second)
      files = base::sat_add(files, format::store::compressing_bytes(file->size()));
  });
  return base::sat_add(base::sat_add(base::sat_add(PREVIEWS, COMPRESSORS),
                                     base::sat_add(format::store::QelpakWriter::compressing_bytes(), tiles)),
                       base::sat_add(base::sat_add(kept, manifest), files));
}

}  // namespace

void CountedContent::keep(const doc::Document& document, codecs::Format format, const codecs::ContentFacts& facts) {
  std::lock_guard lock(mutex_);
  document_ = &document;
  width_ = document.size.width;
  height_ = document.size.height;
  format_ = format;
  facts_ = facts;
}

std::optional<codecs::ContentFacts> CountedContent::take(const doc::Document& document, codecs::Format format) {
  std::lock_guard lock(mutex_);
  std::optional<codecs::ContentFacts> kept = std::exchange(facts_, std::nullopt);
  if (document_ != &document || width_ != document.size.width || height_ != document.size.height ||
      format_ != format)
    return std::nullopt;
  return kept;
}

void CountedContent::forget() {
  std::lock_guard lock(mutex_);
  facts_.reset();
}

namespace {

// What a flat file's weight counted of its picture's content.
struct DoorCount {
  codecs::Format format;
  codecs::ContentFacts facts;
};

// save_held_bytes, telling `counted` (where given) what it counted; a flat file's content is not
// counted where the costliest content's weight fits in `room`.
std::uint64_t held_and_counted(const doc::Document& document, std::string_view export_name,
                               const ExportOptions& options, const BandHooks& hooks,
                               std::optional<DoorCount>* counted, std::optional<std::uint64_t> room) {
  const std::string piece = target_piece(export_name);
  if (piece == "ora" || piece == "pdf") return whole_canvas_bytes(document, piece);
  if (piece == "psd" || piece == "psb") {
    ExportOptions psd = options;
    psd.psb = piece == "psb" || options.psb;
    return psd_export::psd_save_held_bytes(document, psd);
  }
  if (format::is_native_extension(piece)) return native_save_bytes(document, options);
  const auto format = codecs::format::from_extension(piece);
  if (!format) return 0;
  if (*format == codecs::Format::Tiff && layered_tiff(document, options))
    return psd_export::layered_tiff_save_held_bytes(document, options);
  std::optional<codecs::ContentFacts> facts;
  const std::uint64_t held =
      flat::detail::save_held_bytes(document, *format, options, hooks, counted ? &facts : nullptr, room);
  if (counted && facts) *counted = DoorCount{*format, *facts};
  return held;
}

}  // namespace

std::uint64_t save_held_bytes(const doc::Document& document, std::string_view export_name,
                              const ExportOptions& options, const BandHooks& hooks) {
  return held_and_counted(document, export_name, options, hooks, nullptr, std::nullopt);
}

std::expected<void, IoError> admit_save(const doc::Document& document, std::string_view shown,
                                        std::string_view export_name, const ExportOptions& options,
                                        const ExportCallbacks& callbacks) {
  if (!callbacks.memory_budget) return {};
  // A save weighed by what its picture holds reads the picture first, a band at a time: beside the
  // saves under way that reading waits its turn as the save itself does.
  if (const auto format = codecs::format::from_extension(target_piece(export_name));
      format && codecs::weighs_content(*format, options.encode)) {
    const std::uint64_t reading = flat::detail::composited_band_bytes(document, true);
    if (const std::uint64_t room = flat::detail::picture_room(callbacks); reading <= room) {
      // Meanwhile the room its costliest weight needs is kept from the session's doors.
      const std::uint64_t costliest =
          held_and_counted(document, export_name, options, callbacks.bands, nullptr, UINT64_MAX);
      if (auto turn = detail::wait_for_room(reading, room, shown, callbacks, costliest); !turn) return turn;
    }
  }
  std::optional<DoorCount> counted;
  // The costliest content's weight spares the count only where it fits beside what the other works
  // hold now: where they share the room, the count's lighter weight is what lets it run beside them.
  const std::uint64_t held =
      held_and_counted(document, export_name, options, callbacks.bands, &counted,
                       detail::room_beside_works(flat::detail::picture_room(callbacks), callbacks));
  auto admitted = flat::detail::admit_save_bytes(held, shown, callbacks);
  if (callbacks.counted) {
    if (admitted && counted) {
      callbacks.counted->keep(document, counted->format, counted->facts);
    } else {
      callbacks.counted->forget();
    }
  }
  return admitted;
}

std::optional<doc::Document> named_for_file(const doc::Document& document, std::string_view path) {
  if (path.find_first_of("./\\") == std::string_view::npos) return std::nullopt;
  const std::string_view name = file_name(path);
  if (name.empty() || name == document.name) return std::nullopt;
  doc::Document copy = document;
  copy.name = std::string(name);
  return copy;
}

namespace {

// A save's failure for memory in the words of every save's refusal: one the memory account met
// inside the writers (refused a block since `since`) with what the account lacked beside the room
// the save was given, and nothing was written.
IoError save_refusal(IoError error, const ExportCallbacks& callbacks, const base::memory_refusal::Mark& since,
                     std::optional<base::memory_refusal::Need> need = std::nullopt) {
  namespace words = base::memory_refusal;
  if (error.kind() == IoError::Kind::Cancelled) return error;
  const std::string text = error.message();
  if (!words::about_memory(text) || words::has_figures(text)) return error;
  if (callbacks.memory_budget)
    if (auto met = words::inside(*callbacks.memory_budget, since, callbacks.memory_facts)) need = met;
  return IoError::out_of_memory(words::with_figures(text, need, callbacks.memory_facts, words::NOTHING_WRITTEN));
}

std::expected<std::vector<std::string>, IoError> export_into_as_made(const doc::Document& document,
                                                                     std::string_view path,
                                                                     const ExportOptions& options,
                                                                     const ExportCallbacks& callbacks,
                                                                     codecs::ByteSink& sink) {
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  // What is written never claims a profile the pixels are not read through: a document can hold
  // one that is damaged or of other colours than its mode (a bundle keeps what it was given), and
  // such a document reads as untagged. The bundle itself keeps the bytes as they are, and
  // OpenRaster writes no profile at all (it says so itself).
  if (const std::string piece = target_piece(path);
      document.icc_profile && !format::is_native_extension(piece) && piece != "ora" &&
      !color::embedded_profile_fits(*document.icc_profile, document.mode)) {
    doc::Document untagged = document;
    untagged.icc_profile.reset();
    auto written = export_into(untagged, path, options, callbacks, sink);
    if (written) written->insert(written->begin(), std::string(cms::DAMAGED_PROFILE_WARNING));
    return written;
  }
  const auto write = [&]() -> std::expected<std::vector<std::string>, IoError> {
    if (flat_target(document, path, options))
      return flat::export_flat_into(document, *codecs::format::from_extension(target_piece(path)), options,
                                    callbacks, sink);
    // Writers other than the flat ones make the file from the document as a whole; the PSD, layered
    // TIFF and native bundle writers hand it over as they make it.
    const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
    if (!callbacks.bands.empty()) {
      if (auto entered = callbacks.bands.enter(canvas); !entered) return std::unexpected(entered.error());
    }
    std::optional<ExportResult> whole;
    try {
      if (const std::string piece = target_piece(path); piece == "psd" || piece == "psb") {
        auto written =
            branches::export_psd_into(document, piece == "psb" || options.psb, options, callbacks, sink);
        callbacks.bands.leave(canvas);
        return written;
      } else if (format::is_native_extension(piece)) {
        auto written = export_native_into(document, path, options, callbacks, sink);
        callbacks.bands.leave(canvas);
        return written;
      } else if (codecs::format::from_extension(piece) == codecs::Format::Tiff &&
                 layered_tiff(document, options)) {
        auto written = branches::export_layered_tiff_into(document, options, callbacks, sink);
        callbacks.bands.leave(canvas);
        return written;
      }
      auto made = dispatch(document, path, options, callbacks);
      callbacks.bands.leave(canvas);
      if (!made) return std::unexpected(made.error());
      whole = std::move(*made);
    } catch (const std::bad_alloc&) {
      callbacks.bands.leave(canvas);
      throw;
    }
    sink.write(whole->bytes);
    return std::move(whole->warnings);
  };
  std::expected<std::vector<std::string>, IoError> warnings = std::unexpected(IoError::cancelled());
  try {
    warnings = write();
  } catch (const std::bad_alloc&) {
    // Wherever a writer met it: what the sink holds is part of a file, which its owner throws away.
    return std::unexpected(IoError::out_of_memory("not enough memory to write the file"));
  }
  if (!warnings) return std::unexpected(flat::detail::refused_by_coder(std::move(warnings.error()), path));
  if (callbacks.bands.done) {
    if (auto checked = callbacks.bands.done(); !checked) return std::unexpected(checked.error());
  }
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(1.0f);
  return warnings;
}

}  // namespace

std::expected<std::vector<std::string>, IoError> export_into(const doc::Document& document, std::string_view path,
                                                             const ExportOptions& options,
                                                             const ExportCallbacks& callbacks, codecs::ByteSink& sink) {
  const base::memory_refusal::Mark since = base::memory_refusal::mark();
  auto written = export_into_as_made(document, path, options, callbacks, sink);
  if (!written) return std::unexpected(save_refusal(std::move(written.error()), callbacks, since));
  return written;
}

std::expected<ExportResult, IoError> export_with(const doc::Document& document, std::string_view path,
                                                 const ExportOptions& options, const ExportCallbacks& callbacks) {
  // The file is held in memory: it may take what the caller's budget allows, and no more.
  if (const std::string piece = target_piece(path); piece == "psd" || piece == "psb") {
    const std::uint64_t least =
        branches::least_merged_bytes(document, piece == "psb" || options.psb, options);
    if (const std::uint64_t room = flat::detail::picture_room(callbacks); least > room)
      return std::unexpected(flat::detail::out_of_memory(least, room, "merged image", callbacks));
  } else if (flat_target(document, path, options)) {
    const auto format = *codecs::format::from_extension(target_piece(path));
    if (auto room = flat::detail::admit_picture(
            flat::detail::raw_file_bytes(document, format, options.encode), callbacks);
        !room)
      return std::unexpected(room.error());
  }
  const std::uint64_t room = flat::detail::picture_room(callbacks);
  codecs::VectorSink sink(room);
  auto warnings = export_into(document, path, options, callbacks, sink);
  if (!warnings) return std::unexpected(warnings.error());
  // The file itself would pass the room the save was given.
  if (!sink.ok())
    return std::unexpected(save_refusal(IoError::unsupported("not enough memory for the file"), callbacks,
                                        base::memory_refusal::mark(),
                                        base::memory_refusal::Need{room, std::nullopt, true}));
  return ExportResult{std::move(sink.bytes()), std::move(*warnings)};
}

}  // namespace ostrel::io
