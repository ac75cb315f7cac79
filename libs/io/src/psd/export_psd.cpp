// The save of a .psd or .psb target: the document mapped onto the file structure, the preview
// resource added when asked for, and the structure written into the sink as it is made: each layer
// channel encoded from the layer's tiles as its turn comes, the merged image, made band by band
// while the document was mapped, appended from its spool.

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/allocation_error.hpp"

#include "psd/export_context.hpp"
#include "psd/export_document.hpp"
#include "readers.hpp"

namespace ostrel::io::branches {

namespace {

struct Mapped {
  psd_export::PsdExport mapped;
  std::vector<std::string> warnings;
};

// The document as file values, with the warnings of what the file cannot hold; the layer pixels
// the document holds and the merged image are left for the writer.
std::expected<Mapped, IoError> map_for_save(const doc::Document& document, bool psb, bool psb_by_estimate,
                                            const ExportOptions& options, const ExportCallbacks& callbacks,
                                            codecs::ByteSink& sink) {
  psd_export::PsdExportOptions settings;
  if (options.document_folder) settings.base_folder = options.document_folder->string();
  settings.compression = psd::Compression::Rle;
  settings.force_psb = psb;
  settings.psb_by_estimate = psb_by_estimate;
  settings.matte_merged = true;
  // Without maximum compatibility Photoshop files carry a placeholder for the merged image.
  settings.composite = options.maximize_psd_compatibility;
  settings.merged_apart = true;
  settings.merged_beside = &sink;
  settings.defer_layer_pixels = true;
  psd_export::ExportHooks hooks{callbacks.interrupted, callbacks.reporter()};
  psd_export::PsdExport mapped = psd_export::with_span(hooks, 0.0f, 0.9f, [&](const psd_export::ExportHooks& inner) {
    return psd_export::document_to_psd_nested(document, settings, 0, inner);
  });
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  std::vector<std::string> warnings = std::move(mapped.warnings);
  if (!document.metadata.text.empty())
    warnings.push_back("free-form text metadata is not supported by PSD/PSB; it will be dropped");
  for (std::string& w : tiff_layers::strip_foreign_order_blocks(mapped.file)) warnings.push_back(std::move(w));
  if (options.image_previews) {
    auto thumbnail = psd_thumbnail::resource(document);
    if (!thumbnail) {
      warnings.push_back("image preview not saved: " + thumbnail.error().message());
    } else {
      auto& res = mapped.file.resources;
      auto at = std::find_if(res.begin(), res.end(), [](const psd::ImageResource& r) { return r.id == 1057; });
      res.insert(at, std::move(*thumbnail));
    }
  }
  if (auto valid = mapped.file.header.validate(); !valid)
    return std::unexpected(IoError::psd(valid.error().message()));
  return Mapped{std::move(mapped), std::move(warnings)};
}

// The save's sink, taking at most `limit` bytes: past it nothing more is written and over() says
// so, for a PSD that must be begun again as a PSB.
class LimitedOut final : public psd::ByteOut {
 public:
  LimitedOut(codecs::ByteSink& sink, std::uint64_t limit) : sink_(sink), limit_(limit) {}
  void write(psd::ByteView bytes) override {
    if (!over_ && bytes.size() > limit_ - std::min(limit_, sink_.size())) over_ = true;
    if (!over_) sink_.write(bytes);
  }
  void write_at(std::uint64_t offset, psd::ByteView bytes) override {
    if (!over_) sink_.write_at(offset, bytes);
  }
  std::uint64_t size() const override { return sink_.size(); }
  bool failed() const override { return over_ || !sink_.ok(); }
  bool over() const { return over_; }

 private:
  codecs::ByteSink& sink_;
  std::uint64_t limit_;
  bool over_ = false;
};

// The file written as a PSB when `psb`, else as a PSD unless the size estimate (with
// `psb_by_estimate`) or a side says a PSB; none when it passed `limit` bytes, where the writing stopped.
std::expected<std::optional<std::vector<std::string>>, IoError> write_file(
    const doc::Document& document, bool psb, bool psb_by_estimate, std::uint64_t limit, const ExportOptions& options,
    const ExportCallbacks& callbacks, codecs::ByteSink& sink) {
  // The merged image is composed while the document is mapped; the layers' channels are encoded
  // as the file is written.
  callbacks.phase("composing", 0.0f, 0.9f);
  auto prepared = map_for_save(document, psb, psb_by_estimate, options, callbacks, sink);
  if (!prepared) return std::unexpected(prepared.error());
  psd_export::PsdExport& mapped = prepared->mapped;
  callbacks.phase(mapped.file.header.psb ? "writing PSB" : "writing PSD", 0.9f, 1.0f);
  LimitedOut out(sink, limit);
  // Each channel is written from its layer's tiles as its turn comes.
  std::size_t next = 0;
  const float steps = static_cast<float>(mapped.deferred.size());
  const std::function<void(float)> report = callbacks.reporter();
  const auto channel = [&](std::size_t index, std::size_t c, psd::ByteOut& into) -> psd::Status {
    while (next < mapped.deferred.size() && mapped.deferred[next].first < index) ++next;
    if (next >= mapped.deferred.size() || mapped.deferred[next].first != index) return {};
    if (callbacks.stop()) return std::unexpected(psd::PsdError::invalid("cancelled"));
    if (out.over()) return std::unexpected(psd::PsdError::invalid("past the PSD's size"));
    const psd::LayerRecord& record = mapped.file.layer_info->records[index];
    const float before = static_cast<float>(next), share = 1.0f / static_cast<float>(record.channels.size());
    return psd_export::write_deferred(mapped.deferred[next].second, record, c, false, into, [&](float rows) {
      report(0.9f + 0.1f * std::min(1.0f, (before + share * (static_cast<float>(c) + rows)) / steps));
    });
  };
  std::optional<IoError> failed;
  // A Multichannel file's planes are made whole with the rest of it.
  const auto merged = [&](psd::ByteOut& into) -> psd::Status {
    if (out.over()) return std::unexpected(psd::PsdError::invalid("past the PSD's size"));
    if (auto written = mapped.merged->write(into); !written) {
      failed = written.error();
      return std::unexpected(psd::PsdError::invalid(written.error().message()));
    }
    return {};
  };
  const psd::PsdFile::MergedWriter merged_writer = merged;
  const auto written =
      mapped.file.write_into(out, channel, mapped.pad_to, mapped.merged ? &merged_writer : nullptr);
  if (out.over()) return std::nullopt;
  if (!written) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    // The sink's own failure is the one to report, by its owner.
    if (!sink.ok()) return std::move(prepared->warnings);
    if (failed) return std::unexpected(*failed);
    return std::unexpected(IoError::psd(written.error().message()));
  }
  return std::move(prepared->warnings);
}

}  // namespace

// Raw planes (a float image, rows too long for a PSD's RLE row lengths, the placeholder of a file
// without maximum compatibility), or RLE rows of at least two bytes for every 128 samples.
std::uint64_t least_merged_bytes(const doc::Document& document, bool psb, const ExportOptions& options) {
  const std::uint64_t w = document.size.width, h = document.size.height;
  const std::uint64_t colours = color::channels(color::layer_mode(document.mode));
  const std::uint64_t bps = color::bytes(document.depth);
  const bool large = psb || w > 30000 || h > 30000;
  const std::uint64_t row = w * bps;
  const bool real = options.maximize_psd_compatibility || document.layers.empty();
  const bool raw =
      document.depth == color::SampleType::F32 || !real || (!large && row + (row + 127) / 128 > 65535);
  const std::uint64_t planes = real ? colours + 1 : colours;
  const std::uint64_t per_row = raw ? row : (large ? 4 : 2) + 2 * ((row + 127) / 128);
  return base::sat_mul(base::sat_mul(planes, h), per_row);
}

std::expected<std::vector<std::string>, IoError> export_psd_into(const doc::Document& document, bool psb,
                                                                 const ExportOptions& options,
                                                                 const ExportCallbacks& callbacks,
                                                                 codecs::ByteSink& sink, std::uint64_t psd_limit) {
  // What the writer holds at most is weighed before anything is made or written.
  if (const std::uint64_t held = psd_export::psd_save_held_bytes(document, options),
      room = flat::detail::picture_room(callbacks);
      held > room)
    return std::unexpected(flat::detail::out_of_memory(held, room, psb ? "PSB save" : "PSD save", callbacks));
  // A PSD unless it is too large for one: its size is reckoned as it is written, and a PSD that
  // passes its limit is begun again as a PSB. Into a sink that cannot be begun again (a pipe), and
  // past a PSD's sides, the variant is chosen before anything is written.
  const bool reckoned = !psb && sink.seekable() && document.size.width <= 30000 && document.size.height <= 30000;
  if (!reckoned) {
    auto written = write_file(document, psb, true, UINT64_MAX, options, callbacks, sink);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::move(**written);
  }
  // Where the merged image alone passes the limit, no PSD is tried.
  if (least_merged_bytes(document, false, options) <= psd_limit) {
    auto as_psd = write_file(document, false, false, psd_limit, options, callbacks, sink);
    if (!as_psd) return std::unexpected(std::move(as_psd.error()));
    if (*as_psd) return std::move(**as_psd);
    sink.reset();
  }
  auto as_psb = write_file(document, true, false, UINT64_MAX, options, callbacks, sink);
  if (!as_psb) return std::unexpected(std::move(as_psb.error()));
  std::vector<std::string>& warnings = **as_psb;
  warnings.insert(warnings.begin(), psd_export::PSB_BY_SIZE);
  return std::move(warnings);
}

}  // namespace ostrel::io::branches
