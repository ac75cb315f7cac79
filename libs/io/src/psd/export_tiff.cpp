// The TIFF that keeps the layers, written as it is made: the layer data of tag 37724 channel by
// channel from the layers' tiles, the flat picture strip by strip from the compositor's bands.

#include "psd/tiff_layers.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/psd/tiff.hpp"
#include "ostrel/psd/tiff_transcode.hpp"
#include "psd/export_channels.hpp"
#include "psd/export_context.hpp"
#include "psd/export_document.hpp"
#include "readers.hpp"

namespace ostrel::io::tiff_layers {
namespace {

using color::ColorMode;

// The mode a flat TIFF of the document is written in, as warnings name it.
std::string_view flat_mode_name(ColorMode mode) {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return "Grayscale";
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      return "Rgb";
    case ColorMode::Cmyk:
      return "Cmyk";
    case ColorMode::Lab:
      return "Lab";
  }
  return "Rgb";
}

// The channel count picks the layout and `alpha` adds one plane: 1 gives Gray or GrayA, 4 gives
// Cmyk or CmykA, everything else the three-colour pair. Lab has three channels too, but
// export_layered_into hands it to the flat writer before this is asked.
codecs::ChannelLayout layout_for(ColorMode mode, bool alpha) {
  switch (color::channels(mode)) {
    case 1:
      return alpha ? codecs::ChannelLayout::GrayA : codecs::ChannelLayout::Gray;
    case 4:
      return alpha ? codecs::ChannelLayout::CmykA : codecs::ChannelLayout::Cmyk;
    default:
      return alpha ? codecs::ChannelLayout::Rgba : codecs::ChannelLayout::Rgb;
  }
}

// A block key is four raw bytes that need not be text, so it is made valid UTF-8 before it goes
// into a warning.
std::string code_text(const psd::Code& key) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// These are the signatures 8BIM and 8B64 with their bytes reversed: the mark of a block still in
// little-endian order, whose data a big-endian PSD cannot hold as it stands.
bool foreign(const psd::TaggedBlock& b) { return b.signature == psd::code("MIB8") || b.signature == psd::code("46B8"); }

// The predicate has a side effect: std::erase_if tests each block once, so every dropped block
// gives exactly one warning. Blocks in the PSD's own order stay in their old sequence.
void strip_from(std::vector<psd::TaggedBlock>& blocks, std::string_view context, std::vector<std::string>& warnings) {
  std::erase_if(blocks, [&](const psd::TaggedBlock& b) {
    if (!foreign(b)) return false;
    warnings.push_back(fmt::format(
        "{}: {} block ({} bytes) kept from a little-endian TIFF cannot be written to PSD and was dropped",
        context, code_text(b.key), b.size()));
    return true;
  });
}

}  // namespace

// Every resource with this id goes first, so the list ends with at most one. No `data` means
// removal alone, while an empty vector still adds a resource of no bytes. The new one lands at the
// end of the list, not in the old one's place.
void set_resource(std::vector<psd::ImageResource>& resources, std::uint16_t id,
                  std::optional<std::vector<std::uint8_t>> data) {
  std::erase_if(resources, [&](const psd::ImageResource& r) { return r.id == id; });
  if (!data) return;
  psd::ImageResource r;
  r.id = id;
  r.data = std::move(*data);
  resources.push_back(std::move(r));
}

// Layer blocks are gone through before the document's, and the warnings come out in that order.
// The file is changed in place. A layer's name is raw bytes like a key, so it is made printable in
// the same way.
std::vector<std::string> strip_foreign_order_blocks(psd::PsdFile& file) {
  std::vector<std::string> warnings;
  if (file.layer_info)
    for (auto& record : file.layer_info->records)
      strip_from(record.blocks, fmt::format("layer \"{}\"", base::utf8_lossy(std::string_view(
                                                                 reinterpret_cast<const char*>(record.name.data()),
                                                                 record.name.size()))),
                 warnings);
  strip_from(file.global_blocks, "document", warnings);
  return warnings;
}

namespace {

// Both strings have 35 characters and are written with their closing zero, 36 bytes in all.
// write_layer_data reads that zero one past the view's end, which holds only because these are
// string literals.
constexpr std::string_view MAGIC_PSD = "Adobe Photoshop Document Data Block";
constexpr std::string_view MAGIC_PSB = "Adobe Photoshop Document Data V0002";

// Goes from the last byte to the first, so the bytes 34 12 (hex) give 0x1234. The caller must have
// checked that `width` bytes are there, and `width` may not pass 8.
std::uint64_t le_number(const std::uint8_t* at, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | at[i];
  return v;
}

// Where each channel's length field lies in little-endian layer records (the count first), in
// record and channel order.
std::vector<std::size_t> le_length_fields(psd::ByteView records, bool psb) {
  // Offsets are counted from the start of `records`. For one three-channel layer they are 22, 28
  // and 34 with 4-byte lengths, and 22, 32 and 42 with 8-byte ones. Records that end too soon give
  // a shorter list and no error, so the caller has to compare its size with the number of channels
  // it expects.
  std::vector<std::size_t> out;
  const unsigned width = psb ? 8 : 4;
  if (records.size() < 2) return out;
  std::size_t at = 2;
  // The count is signed: a negative one says that the merged image has transparency, and its
  // absolute value is the number of records.
  const auto count = static_cast<std::int16_t>(le_number(records.data(), 2));
  for (int r = 0; r < std::abs(count) && at + 18 <= records.size(); ++r) {
    // A record opens with its rectangle of 16 bytes and a 2-byte channel count, which makes the 18
    // stepped over next. Each channel then takes a 2-byte id and its length.
    const std::size_t channels = le_number(records.data() + at + 16, 2);
    at += 18;
    for (std::size_t c = 0; c < channels && at + 2 + width <= records.size(); ++c) {
      out.push_back(at + 2);
      at += 2 + width;
    }
    if (at + 16 > records.size()) break;
    // The blend signature and key, opacity, clipping, flags and filler take 12 bytes. After them
    // comes a 4-byte length for the rest of the record (mask, ranges, name and blocks), which is
    // jumped over whole. A length that leads past the end stops the outer loop.
    at += 12;
    at += 4 + le_number(records.data() + at, 4);
  }
  return out;
}

// A channel encoded already, in the layout of little-endian layer data: its compression code and
// row lengths in that byte order, the rest as stored.
void put_le_channel(const psd::ChannelData& channel, std::uint64_t rows, bool psb, psd::ByteOut& out) {
  // `channel.compression` must be set, as it is read unchecked; write_layer_data calls this only
  // for channels that have it.
  const psd::ByteView data = channel.bytes();
  std::uint8_t code[2];
  psd_export::put_number(code, psd::code_of(*channel.compression), 2, true);
  out.write(code);
  std::size_t counted = 0;
  if (*channel.compression == psd::Compression::Rle) {
    const unsigned width = psb ? 4 : 2;
    // One count per row, of 2 bytes in a PSD and 4 in a PSB: 100 rows make a table of 200 or 400
    // bytes. The table is cut to the whole counts the data really has, so short data is not read
    // past its end.
    counted = static_cast<std::size_t>(std::min<std::uint64_t>(rows * width, data.size() / width * width));
    std::vector<std::uint8_t> counts(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(counted));
    for (std::size_t i = 0; i < counted; i += width)
      std::reverse(counts.begin() + i, counts.begin() + i + width);
    out.write(counts);
  }
  // `counted` is still 0 for anything but Rle, so such a channel goes out whole here. For Rle
  // these are the packed rows, which are bytes and have no order to change.
  out.write(data.subspan(counted));
}

// The row count of the rectangle a channel covers, needed to know how long its table of row
// lengths is. Id -2 takes the mask's rectangle and -3 the real mask's; without such a mask both
// fall back to the layer's own. An empty or inverted rectangle has 0 rows, and the subtraction is
// done in 64 bits so that extreme edges cannot overflow.
std::uint64_t rows_of(const psd::LayerRecord& record, std::int16_t id) {
  const auto height = [](const psd::Rect& r) -> std::uint64_t {
    return r.bottom > r.top ? static_cast<std::uint64_t>(std::int64_t{r.bottom} - r.top) : 0;
  };
  if (const auto* mask = std::get_if<psd::LayerMask>(&record.mask)) {
    if (id == -2) return height(mask->rect);
    if (id == -3 && mask->real) return height(mask->real->rect);
  }
  return height(record.rect);
}

// The document data block of tag 37724 written into `out` as it is made: the bytes
// ImageSourceData::from_psd(file).to_bytes(true) gives, each layer channel encoded in its turn and
// its length filled in behind it. Warnings of the byte-order conversion go to `warnings`.
psd::Status write_layer_data(psd_export::PsdExport& mapped, psd::ByteOut& out,
                             std::vector<std::string>& warnings, const ExportCallbacks& callbacks) {
  const psd::PsdFile& file = mapped.file;
  const bool psb = file.header.psb;
  const std::string_view magic = psb ? MAGIC_PSB : MAGIC_PSD;
  out.write(psd::ByteView(reinterpret_cast<const std::uint8_t*>(magic.data()), magic.size() + 1));
  // Turns finished big-endian blocks into their little-endian form and collects the warnings of
  // each conversion. It is used for the layer records and for the blocks after them, never for
  // channel data, which is written in its final order from the start.
  const auto converted = [&](const psd::Bytes& be) -> psd::Result<psd::Bytes> {
    auto t = psd::tiff::transcode::transcode_blocks(be, psb, false, true);
    if (!t) return std::unexpected(t.error());
    for (std::string& w : t->warnings) warnings.push_back(std::move(w));
    return std::move(t->bytes);
  };
  if (file.layer_info) {
    // A file whose layers came in a tagged block keeps that block's key; otherwise the depth
    // decides. The key matters again below, since it also settles how wide the block's length
    // field is.
    const psd::Code key = file.layer_info_placement.in_block ? file.layer_info_placement.in_block->key
                          : file.header.depth == 16          ? psd::code("Lr16")
                          : file.header.depth == 32          ? psd::code("Lr32")
                                                             : psd::code("Layr");
    // The records without their channels' lengths, converted as a block of their own: the lengths
    // are filled in as the channels follow.
    psd::LayerInfo heads;
    heads.merged_alpha = file.layer_info->merged_alpha;
    heads.records.reserve(file.layer_info->records.size());
    for (const psd::LayerRecord& rec : file.layer_info->records) {
      psd::LayerRecord head = rec;
      // Only the data is emptied. The channel and its id stay, so the records still list one
      // length field per channel for the loop below to fill.
      for (auto& [id, ch] : head.channels) ch = psd::ChannelData{};
      heads.records.push_back(std::move(head));
    }
    psd::Bytes records;
    // These are places in the big-endian records. The conversion can drop a block and shift what
    // follows, so they are not used.
    std::vector<std::size_t> unused;
    if (auto ok = heads.write_headers(records, psb, unused); !ok) return ok;
    psd::Bytes block;
    // The length written here covers the records alone and is replaced once the channels have
    // followed. The alignment is 1, where the later blocks use 4, because this block's padding
    // belongs after the channels.
    if (auto ok = psd::TaggedBlock::write_parts(block, psd::code("8BIM"), key, records, std::nullopt, psb, 1);
        !ok)
      return ok;
    auto le = converted(block);
    if (!le) return std::unexpected(le.error());
    const unsigned width = psd::uses_long_length(psb, key) ? 8 : 4;
    // A record's block that has no little-endian form is left out of it (with a warning): the
    // lengths are found in the records as converted.
    const std::size_t head = 8 + width;
    // Signature and key take 8 bytes and the length 4 or 8, so the records begin at byte 12 or 16
    // of the converted block. If the conversion left nothing behind that head, `fields` is empty
    // and the check below fails for any file that lists channels.
    std::size_t listed = 0;
    for (const psd::LayerRecord& rec : file.layer_info->records) listed += rec.channels.size();
    const std::vector<std::size_t> fields =
        le->size() > head ? le_length_fields(psd::ByteView(*le).subspan(head), psb) : std::vector<std::size_t>{};
    // Fields and channels are paired by position alone. With one missing, each later length would
    // be written over the wrong bytes, so the save stops before the block goes out.
    if (fields.size() != listed)
      return std::unexpected(psd::PsdError::invalid("the layer records have no little-endian form"));
    // Positions are taken from `out` as it stands, since the magic string is already in it.
    // `fields` counts from `body_at`, the block's own length from `block_at`.
    const std::uint64_t block_at = out.size();
    out.write(*le);
    const std::uint64_t body_at = block_at + head;
    // `field` runs on through the channels of all records and is not reset per layer. `next` only
    // moves forward through `deferred`, so those entries must be in ascending record order.
    std::size_t field = 0, next = 0;
    // At least 1, so that a file with no deferred layers does not divide by zero.
    const float steps = static_cast<float>(std::max<std::size_t>(1, mapped.deferred.size()));
    const std::function<void(float)> report = callbacks.reporter();
    for (std::size_t i = 0; i < file.layer_info->records.size(); ++i) {
      const psd::LayerRecord& rec = file.layer_info->records[i];
      while (next < mapped.deferred.size() && mapped.deferred[next].first < i) ++next;
      const psd_export::DeferredPixels* deferred =
          next < mapped.deferred.size() && mapped.deferred[next].first == i ? &mapped.deferred[next].second
                                                                            : nullptr;
      for (std::size_t c = 0; c < rec.channels.size(); ++c, ++field) {
        // The error text alone does not mark a cancelled save; the caller asks callbacks.stop()
        // again to tell it from a real failure.
        if (callbacks.stop()) return std::unexpected(psd::PsdError::invalid("cancelled"));
        const std::uint64_t before = out.size();
        const psd::ChannelData& ch = rec.channels[c].second;
        // A channel encoded already is copied over, and one of a deferred layer is encoded now
        // from its pixels. A channel that is neither writes nothing and gets the length 0.
        if (ch.compression) {
          put_le_channel(ch, rows_of(rec, rec.channels[c].first), psb, out);
        } else if (deferred) {
          // The layer data fills the stretch from 0.05 to 0.6 of the progress. With 2 deferred
          // layers of 4 channels, halfway through the third channel of the second layer gives (1 +
          // 0.25 * 2.5) / 2 = 0.8125, reported as about 0.497.
          const float done = static_cast<float>(next), share = 1.0f / static_cast<float>(rec.channels.size());
          if (auto ok = psd_export::write_deferred(
                  *deferred, rec, c, true, out,
                  [&](float rows) {
                    report(0.05f +
                           0.55f * std::min(1.0f, (done + share * (static_cast<float>(c) + rows)) / steps));
                  });
              !ok)
            return ok;
        }
        // Measured from what was really written, so it includes the 2-byte compression code, as
        // the length in a layer record must.
        const std::uint64_t length = out.size() - before;
        // A PSD's length field has 4 bytes, and a longer channel would be stored with its high
        // bits lost. A PSB has 8 bytes and needs no check.
        if (!psb && length > 4294967295ull)
          return std::unexpected(psd::PsdError::limit(psd::kSectionTooLarge));
        std::uint8_t n[8];
        psd_export::put_number(n, length, psb ? 8 : 4, true);
        out.write_at(body_at + fields[field], psd::ByteView(n, psb ? 8 : 4));
      }
    }
    // The body is padded to a multiple of 4, and the block's length is the padded body's.
    const std::uint64_t body = out.size() - body_at;
    // The outer remainder turns 4 into 0: a body of 10 bytes gets 2 zeros, one of 12 gets none.
    out.write(psd::Bytes(static_cast<std::size_t>((4 - body % 4) % 4), 0));
    const std::uint64_t padded = out.size() - body_at;
    // Channels that each fit can still add up to too much for the block. `width` is asked here and
    // not `psb`, because the key has a say in it.
    if (width == 4 && padded > 4294967295ull)
      return std::unexpected(psd::PsdError::limit(psd::kSectionTooLarge));
    std::uint8_t n[8];
    psd_export::put_number(n, padded, width, true);
    out.write_at(block_at + 8, psd::ByteView(n, width));
  }
  // The global mask, the global blocks and the tail are gathered in big-endian order and converted
  // in one go. They are small beside the channels, so holding them in memory costs little.
  psd::Bytes rest;
  if (file.global_mask)
    if (auto ok = psd::TaggedBlock::write_parts(rest, psd::code("8BIM"), psd::code("LMsk"), *file.global_mask,
                                                std::nullopt, psb, 4);
        !ok)
      return ok;
  for (const psd::TaggedBlock& b : file.global_blocks)
    if (auto ok = b.write(rest, psb, 4); !ok) return ok;
  psd::put(rest, file.layer_section_tail);
  // With nothing gathered there is nothing to convert, and the layer block is the end of the data.
  if (rest.empty()) return {};
  auto le = converted(rest);
  if (!le) return std::unexpected(le.error());
  out.write(*le);
  return {};
}

// The most bytes write_layer_data writes, from what the records hold and the deferred layers'
// rectangles (no pixel is read).
std::uint64_t layer_data_bound(const psd_export::PsdExport& mapped) {
  const psd::PsdFile& file = mapped.file;
  // Starts from an allowance of 1 MiB for what is not counted singly. The sums saturate: a
  // document too large to count gives the largest number and not a small one that has wrapped
  // round.
  std::uint64_t n = 1 << 20;
  if (!file.layer_info) return n;
  for (const psd::LayerRecord& rec : file.layer_info->records) {
    // 4096 bytes stand for the record's fixed fields, its name and the like; blocks and channels
    // are added with room for their own headers.
    n = base::sat_add(n, std::uint64_t{4096});
    for (const psd::TaggedBlock& b : rec.blocks) n = base::sat_add(n, std::uint64_t{b.data.size() + 24});
    for (const auto& [id, ch] : rec.channels) n = base::sat_add(n, std::uint64_t{ch.bytes().size() + 16});
  }
  // Deferred channels are still empty in the records, so the loop above counted only their small
  // allowance. `index` must name a record of this file.
  for (const auto& [index, pixels] : mapped.deferred) {
    const psd::LayerRecord& rec = file.layer_info->records[index];
    const geom::Rect rect{rec.rect.left, rec.rect.top, rec.rect.right, rec.rect.bottom};
    // The layer's pixels decide the sample type for the mask as well; the mask's own type is used
    // only where there are no pixels.
    const color::SampleType sample = pixels.pixels ? pixels.pixels->format().sample
                                     : pixels.mask ? pixels.mask->format().sample
                                                   : color::SampleType::U8;
    // One plane more than the colours, for the layer's transparency.
    if (pixels.pixels)
      n = base::sat_add(n, base::sat_mul(psd_export::channel_bound(rect, sample, file.header.psb),
                                         std::uint64_t{pixels.color_channels + 1}));
    if (pixels.mask)
      n = base::sat_add(n, psd_export::channel_bound(pixels.mask_rect, sample, file.header.psb));
  }
  for (const psd::TaggedBlock& b : file.global_blocks)
    n = base::sat_add(n, base::sat_add(b.size(), std::uint64_t{24}));
  return n;
}

}  // namespace

// The PSD form is mapped first with its layer pixels left out, then the encoder is begun, which
// calls back for the layer data, and last the picture is composited into the strips. When the sink
// itself fails, the warnings are returned as for a success, so the caller has to look at the
// sink's state before it takes the file as written.
std::expected<std::vector<std::string>, IoError> export_layered_into(const doc::Document& document,
                                                                     const ExportOptions& options,
                                                                     const ExportCallbacks& callbacks,
                                                                     codecs::ByteSink& sink) {
  if (document.layers.empty() || document.mode == ColorMode::Lab || document.mode == ColorMode::Multichannel) {
    auto flat = flat::export_flat_into(document, codecs::Format::Tiff, options, callbacks, sink);
    // A document without layers loses nothing in a flat file, so it gets no note about them.
    if (!flat || document.layers.empty()) return flat;
    flat->push_back(fmt::format("{} documents are saved as a flat TIFF: their layers are not kept",
                                flat_mode_name(document.mode)));
    return flat;
  }
  // What the writer holds at most is weighed before anything is made or written.
  if (const std::uint64_t held = psd_export::layered_tiff_save_held_bytes(document, options),
      room = flat::detail::picture_room(callbacks);
      held > room)
    return std::unexpected(flat::detail::out_of_memory(held, room, "layered TIFF save", callbacks));

  const std::uint32_t width = document.size.width;
  const std::uint32_t height = document.size.height;
  psd_export::PsdExportOptions settings;
  if (options.document_folder) settings.base_folder = options.document_folder->string();
  settings.compression = psd::Compression::Raw;
  // A PSD may be at most 30000 pixels on a side. The choice reaches the layer data through the
  // header's `psb`, which sets its magic string and the width of its lengths.
  settings.force_psb = width > 30000 || height > 30000 || options.psb;
  settings.matte_merged = false;
  settings.composite = true;
  // The flat picture is composited again as its strips are written: here only its transparency,
  // which the layer data and the strips both need first, is looked at.
  settings.merged_flags_only = true;
  // The records come back with rectangles and ids only; write_layer_data encodes the pixels one
  // channel at a time, so the encoded layers are never all in memory together.
  settings.defer_layer_pixels = true;
  psd_export::ExportHooks outer;
  outer.cancelled = callbacks.interrupted;
  outer.progress = callbacks.reporter();
  callbacks.phase("composing", 0.0f, 0.05f);
  auto exported = psd_export::with_span(outer, 0.0f, 0.05f, [&](const psd_export::ExportHooks& hooks) {
    return psd_export::document_to_psd_nested(document, settings, 0, hooks);
  });
  const psd::PsdFile& file = exported.file;
  std::vector<std::string>& warnings = exported.warnings;
  // The mapping returns no error of its own, so a cancel during it is noticed here, before a
  // half-made file is used.
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());

  std::vector<std::uint8_t> resources;
  for (const psd::ImageResource& r : file.resources) {
    if (r.id == 1039 || r.id == 1060) continue;
    if (auto written = r.write(resources); !written) return std::unexpected(IoError::psd(written.error().message()));
  }

  // The strips take their transparency from the flag the layer data carries, so the two parts of
  // the file agree.
  const bool alpha = file.layer_info && file.layer_info->merged_alpha;
  const std::size_t colours = color::channels(document.mode);
  const std::size_t channels = colours + (alpha ? 1 : 0);
  // The byte-order conversion's warnings, known once the layer data is written, come before this.
  const std::size_t layer_notes = warnings.size();
  // With 3 colours and transparency, a header of 6 channels leaves 2 that the TIFF does not get.
  if (file.header.channels > channels)
    warnings.push_back(fmt::format("{} alpha channel(s) are not written to TIFF (one transparency channel only)",
                                   file.header.channels - channels));

  codecs::ImageHeader header;
  header.width = width;
  header.height = height;
  header.layout = layout_for(document.mode, alpha);
  header.sample = flat::detail::sample_of(document.depth);
  if (document.icc_profile) header.icc_profile = *document.icc_profile;
  // 32-bit light in the linear form of the profile the document entered with, as the layers hold it.
  std::optional<color::light::FileLight> light;
  // All three conditions are needed: without the profile from before the change to linear light
  // there is nothing to derive the linear form from, and the document's own profile stays in the
  // header.
  if (document.depth == color::SampleType::F32 && document.icc_profile && document.profile_before_linear)
    light = color::light::file_light(color::layer_mode(document.mode), *document.icc_profile,
                                     *document.profile_before_linear);
  if (light) header.icc_profile = *light->profile;
  if (!options.strip_xmp_and_text) {
    header.metadata.xmp = document.metadata.xmp;
    header.metadata.text = document.metadata.text;
  }
  if (const doc::SharedBytes iptc = doc::iptc_records(document.metadata)) header.metadata.iptc = *iptc;
  // A zero-length tag is refused by some readers; no resources means no tag.
  if (!resources.empty()) header.metadata.image_resources = std::move(resources);
  header.metadata.resolution = std::pair{document.resolution_dpi, document.resolution_dpi};
  codecs::fidelity::PixelFacts facts;
  facts.alpha_below_one = alpha;
  const std::vector<codecs::FidelityWarning> losses =
      codecs::fidelity::fidelity_warnings_for(header, facts, codecs::Format::Tiff, options.encode);
  // These two kinds mean that no usable file can come out, so they end the save before the sink
  // has had a byte. The other losses are told as warnings once the file is finished.
  for (const codecs::FidelityWarning& loss : losses) {
    if (loss.get_if<codecs::FidelityWarning::Unwritable>() ||
        loss.get_if<codecs::FidelityWarning::Oversize>())
      return std::unexpected(IoError::unsupported(loss.message()));
  }

  // The layer data goes into the file before the strips, each channel as its turn comes.
  callbacks.phase("writing TIFF", 0.05f, 1.0f);
  // Filled by the callback while begin_layered runs. They are kept apart so that they can be put
  // in at `layer_notes` later.
  std::vector<std::string> layer_warnings;
  // The callback can hand back only a string. The typed error is kept here, so that a cancel or a
  // PSD error does not come out as a codec error.
  std::optional<IoError> failed;
  const codecs::tiff::LayerDataWriter layer_data =
      [&](codecs::ByteSink& into) -> std::expected<void, std::string> {
    psd_export::SinkOut out(into);
    if (auto written = write_layer_data(exported, out, layer_warnings, callbacks); !written) {
      failed = callbacks.stop() ? IoError::cancelled() : IoError::psd(written.error().message());
      return std::unexpected(written.error().message());
    }
    return {};
  };
  auto encoder =
      codecs::tiff::begin_layered(header, options.encode, sink, layer_data_bound(exported), layer_data);
  // The sink's own failure is the one to report, by its owner.
  if (!sink.ok()) return std::move(warnings);
  if (!encoder) return std::unexpected(failed ? *failed : IoError::codec(encoder.error()));
  // Adding `i` keeps their order: with `layer_notes` at 2, two warnings land at 2 and 3 and the
  // alpha channel note moves to 4.
  for (std::size_t i = 0; i < layer_warnings.size(); ++i)
    warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(layer_notes + i),
                    fmt::format("layer data: {}", layer_warnings[i]));
  callbacks.report(0.6f);

  // The flat picture, band by band from the compositor into the strips.
  psd_export::MergedFlags flags;
  const auto rows = [&](std::span<const std::uint8_t> band) -> std::expected<void, IoError> {
    if (auto written = (*encoder)->write_rows(band); !written)
      return std::unexpected(IoError::codec(written.error()));
    // This error only makes the compositor stop. It is not reported as a cancel, because the sink
    // is looked at first once composite_rows returns.
    if (!sink.ok()) return std::unexpected(IoError::cancelled());
    return {};
  };
  // `light` must outlive this call, which uses a bare pointer to its transform. The bands are
  // asked for with the same `alpha` as the header's layout, or the rows would not have the length
  // the encoder expects.
  auto composed = psd_export::with_span(outer, 0.6f, 1.0f, [&](const psd_export::ExportHooks& hooks) {
    return psd_export::composite_rows(document, {color::layer_mode(document.mode), document.depth, true},
                                      alpha, hooks, flags, rows, light ? light->into.get() : nullptr);
  });
  if (!sink.ok()) return std::move(warnings);
  if (!composed) return std::unexpected(composed.error());
  // A result of false is a composite that stopped before its last row, and is treated as a cancel
  // so that the encoder does not finish a picture with rows missing.
  if (!*composed || callbacks.stop()) return std::unexpected(IoError::cancelled());
  if (auto finished = (*encoder)->finish(); !finished)
    return std::unexpected(IoError::codec(finished.error()));
  for (const codecs::FidelityWarning& loss : losses) warnings.push_back(loss.message());
  return std::move(warnings);
}

}  // namespace ostrel::io::tiff_layers

namespace ostrel::io::branches {

std::expected<std::vector<std::string>, IoError> export_layered_tiff_into(const doc::Document& document,
                                                                          const ExportOptions& options,
                                                                          const ExportCallbacks& callbacks,
                                                                          codecs::ByteSink& sink) {
  return tiff_layers::export_layered_into(document, options, callbacks, sink);
}

}  // namespace ostrel::io::branches
