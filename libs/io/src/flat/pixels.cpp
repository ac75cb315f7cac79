/*
 * Supplies the helpers that flat-file reading and saving share: it maps between document modes and
 * codec layouts, weighs pictures and files before memory is taken for them, and prepares linear
 * float samples for the form a file stores. Sizes come from the codecs' fidelity plan, which tells
 * the layout and sample type a format really writes. The admission functions compare such a size
 * with the room left by the caller's budget and the machine's limit, so they belong before the
 * allocation they speak for. integer_encoding and float_form decide how linear light leaves the
 * document, and encode_light then carries their LightEncoding out on the pixel buffer in place.
 */
#include "flat/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "save_queue.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/math.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "stream/bands.hpp"

namespace ostrel::io::flat::detail {

// A row larger than CHUNK_BYTES still yields one row, and a row of zero bytes yields one without
// dividing by it. Loops that step by the result, as for_row_bands does, rely on it being at least
// 1 to move forward.
std::uint32_t chunk_rows(std::uint64_t row_bytes) noexcept {
  if (row_bytes == 0) return 1;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(CHUNK_BYTES / row_bytes, 1, UINT32_MAX));
}

// Alpha is stripped before the switch, so a layout with alpha and the same layout without it give
// the same mode. A layout with no case here becomes Rgb.
color::ColorMode mode_of(codecs::ChannelLayout layout) noexcept {
  switch (codecs::without_alpha(layout)) {
    case codecs::ChannelLayout::Gray:
      return color::ColorMode::Grayscale;
    case codecs::ChannelLayout::Cmyk:
      return color::ColorMode::Cmyk;
    case codecs::ChannelLayout::Lab:
      return color::ColorMode::Lab;
    default:
      return color::ColorMode::Rgb;
  }
}

// The default takes in F16 as well as F32: half floats are widened, which agrees with
// image_to_document asking for an F32 surface for them.
color::SampleType depth_of(codecs::SampleType sample) noexcept {
  switch (sample) {
    case codecs::SampleType::U8:
      return color::SampleType::U8;
    case codecs::SampleType::U16:
      return color::SampleType::U16;
    default:
      return color::SampleType::F32;
  }
}

// Undoes depth_of except for F16, which went in as F32 and comes back as F32.
codecs::SampleType sample_of(color::SampleType depth) noexcept {
  switch (depth) {
    case color::SampleType::U8:
      return codecs::SampleType::U8;
    case color::SampleType::U16:
      return codecs::SampleType::U16;
    default:
      return codecs::SampleType::F32;
  }
}

// A mode without a case, Indexed among them, is laid out as Rgb.
codecs::ChannelLayout layout_of(color::ColorMode mode, bool alpha) noexcept {
  codecs::ChannelLayout base = codecs::ChannelLayout::Rgb;
  switch (mode) {
    case color::ColorMode::Grayscale:
      base = codecs::ChannelLayout::Gray;
      break;
    case color::ColorMode::Cmyk:
      base = codecs::ChannelLayout::Cmyk;
      break;
    case color::ColorMode::Lab:
      base = codecs::ChannelLayout::Lab;
      break;
    default:
      break;
  }
  return alpha ? codecs::with_alpha(base) : base;
}

std::expected<std::uint64_t, IoError> image_bytes(std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t bytes_per_pixel) {
  std::uint64_t pixels = 0, bytes = 0;
  // Both products are checked, as the second can overflow where the first does not: 4'294'967'295
  // squared still fits in 64 bits, but at 4 bytes a pixel it no longer does and the image is
  // refused.
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytes_per_pixel, &bytes))
    return std::unexpected(IoError::unsupported("image too large"));
  return bytes;
}

IoError out_of_memory(std::uint64_t bytes) {
  // The division rounds down in units of 1'048'576 bytes: 64'000'000 bytes are told as 61 MB, and
  // a request below one unit as 0 MB.
  return IoError::unsupported(fmt::format("not enough memory for a {} MB image", bytes / 1'048'576));
}

// Unlike the overload above, which returns an unsupported error, this one returns an out_of_memory
// error and states the room there was. Code that tells errors apart by kind sees the two
// differently.
IoError out_of_memory(std::uint64_t bytes, std::uint64_t room, std::string_view what,
                      const ExportCallbacks& callbacks) {
  return IoError::out_of_memory(base::memory_refusal::sentence(fmt::format("not enough memory for the {}", what),
                                                               {bytes, room, false}, callbacks.memory_facts,
                                                               base::memory_refusal::NOTHING_WRITTEN));
}

std::expected<std::vector<std::uint8_t>, IoError> reserve(std::uint64_t bytes) {
  // Admitted before it is taken: under overcommit a buffer past the machine's memory would be
  // granted and the process killed as it is filled.
  if (bytes > std::vector<std::uint8_t>().max_size() || bytes > raster::allocation_limit())
    return std::unexpected(out_of_memory(bytes));
  // Passing the limits does not promise the allocation succeeds, so both exceptions are turned
  // into the same error value and the caller has one way of failing to handle.
  try {
    return base::zeroed_bytes(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(bytes));
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory(bytes));
  }
}

// Estimates the memory for compositing one band, not the whole picture. The sums saturate, so a
// huge document weighs as the largest number instead of wrapping round to a small one that would
// be admitted.
std::uint64_t composited_band_bytes(const doc::Document& document, bool own) {
  const std::uint64_t width = document.size.width;
  const std::int32_t rows = compose::band_rows(document.size.width);
  // A picture shorter than a band is weighed by its own pixels. If band_rows gave 256 for a width
  // of 4000, a height of 3000 would count 1'024'000 pixels, and a height of 100 only 400'000.
  const std::uint64_t band = std::min<std::uint64_t>(base::sat_mul(width, std::uint64_t{document.size.height}),
                                                     base::sat_mul(std::uint64_t{static_cast<std::uint32_t>(rows)}, width));
  const std::uint64_t floats = base::sat_mul(band, own ? std::uint64_t{44} : std::uint64_t{24});
  // The workers' share is 2 MiB each but no more than the floats themselves, so a small picture on
  // many threads is not charged for more than it can use. With 24'576'000 bytes of floats and 8
  // workers the share is 16'777'216; with 1'000'000 bytes of floats it is 1'000'000.
  return base::sat_add(
      base::sat_add(floats, std::min(base::sat_mul(std::uint64_t{base::weighed_worker_count()}, std::uint64_t{2} << 20),
                                     floats)),
      compose::effects_render_bytes(document, stream::COMPOSITE_TILE, rows));
}

std::uint64_t raw_file_bytes(const doc::Document& document, codecs::Format format,
                             const codecs::EncodeOptions& options) {
  if (format != codecs::Format::Pnm) return 0;
  // The plan is asked for what the format will write, which may differ from the document's own
  // sample type and layout. Alpha is left out of the count.
  const codecs::fidelity::Plan written =
      codecs::fidelity::plan(sample_of(document.depth), layout_of(color::layer_mode(document.mode), false),
                             format, options.dpx_bits);
  return base::sat_mul(std::uint64_t{document.size.width} * document.size.height,
                       std::uint64_t{codecs::bytes_per_pixel(written.layout, written.sample)});
}

// Counts sample data only, without headers, padding or alpha, for formats whose size follows from
// the picture's dimensions. Where compression decides the size the result is 0, and TIFF counts as
// stored only when its compression option is 0.
std::uint64_t known_file_bytes(std::uint32_t width, std::uint32_t height, codecs::ChannelLayout layout,
                               codecs::SampleType sample, codecs::Format format,
                               const codecs::EncodeOptions& options) {
  using codecs::Format;
  const bool stored = format == Format::Bmp || format == Format::Pnm || format == Format::Dpx ||
                      format == Format::Fits || (format == Format::Tiff && options.tiff_compression == 0);
  if (!stored) return 0;
  const codecs::fidelity::Plan written =
      codecs::fidelity::plan(sample, codecs::without_alpha(layout), format, options.dpx_bits);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (format == Format::Dpx) {
    // Ten- and twelve-bit samples are packed into words: the least is their bits.
    static constexpr std::uint64_t BITS[] = {8, 10, 12, 16};
    // dpx_bits is an index into BITS, not a number of bits: 1 means ten bits. Without it, or with
    // an index past the table, the planned sample type decides between 8 and 16.
    const std::uint64_t bits = options.dpx_bits && *options.dpx_bits < 4 ? BITS[*options.dpx_bits]
                               : written.sample == codecs::SampleType::U8 ? 8
                                                                          : 16;
    // At one byte a sample, the bytes of a pixel equal its channel count.
    const std::uint64_t channels = codecs::bytes_per_pixel(written.layout, codecs::SampleType::U8);
    // Bits are multiplied out over the whole picture before dividing by 8, since a pixel need not
    // fill whole bytes. For 1920 by 1080 in RGB at ten bits, 2'073'600 pixels of 30 bits make
    // 7'776'000 bytes; dividing per pixel would drop 6 bits from each.
    return base::sat_mul(pixels, channels * bits) / 8;
  }
  return base::sat_mul(pixels, std::uint64_t{codecs::bytes_per_pixel(written.layout, written.sample)});
}

// A budget can only lower the room: one larger than the machine's limit gives the machine's limit.
std::uint64_t picture_room(const ExportCallbacks& callbacks) {
  const std::uint64_t machine = raster::allocation_limit();
  return callbacks.memory_budget ? std::min(*callbacks.memory_budget, machine) : machine;
}

std::expected<void, IoError> admit_save_bytes(std::uint64_t bytes, std::string_view shown,
                                              const ExportCallbacks& callbacks) {
  // Without a budget a save is admitted at once, with no comparison and no waiting. admit_picture
  // differs here, as it still holds the picture to the machine's limit.
  if (!callbacks.memory_budget) return {};
  const std::uint64_t room = picture_room(callbacks);
  // A save larger than the whole room is refused before it queues, because it would not fit even
  // after the other saves had finished.
  if (bytes > room)
    return std::unexpected(IoError::out_of_memory(base::memory_refusal::sentence(
        fmt::format("not enough memory to save {}", base::echoed_path(shown)), {bytes, room, false},
        callbacks.memory_facts, base::memory_refusal::NOTHING_WRITTEN)));
  // Beside the other saves under way, it waits its turn while they leave it too little.
  if (auto admitted = io::detail::wait_for_room(bytes, room, shown, callbacks); !admitted) return admitted;
  base::memory_account::make_room(bytes, room);
  return {};
}

// Rewords only the coder's memory errors, so that they name the file being saved. Errors of other
// kinds pass through unchanged, and a caller may hand over whatever the coder returned.
IoError refused_by_coder(IoError error, std::string_view shown) {
  if (error.kind() != IoError::Kind::CoderMemory) return error;
  return IoError::out_of_memory(fmt::format("not enough memory to save {}: {}; nothing was written",
                                            base::echoed_path(shown), error.detail()));
}

codecs::EncodeOptions strips_within(const codecs::EncodeOptions& options, const codecs::ImageHeader& image,
                                    codecs::Format format, const ExportCallbacks& callbacks) {
  codecs::EncodeOptions out = options;
  // The strip choice is made only for a JPEG under a budget. In other cases the caller's options
  // are returned as they came.
  if (format == codecs::Format::Jpeg && callbacks.memory_budget)
    out.jpeg_strips_memory = codecs::jpeg_strips_in_memory(image, options);
  return out;
}

// Returns the part of the progress given to making the picture, from 0 to 1; the rest is left for
// coding it.
float composing_share(const codecs::ImageHeader& image, codecs::Format format,
                      const codecs::EncodeOptions& options) {
  // A one-layer document's picture is made at about 15 ms a megapixel on the pool (4000²: 0.1 to
  // 0.3 s on two to eight threads), counted with its content.
  constexpr double COMPOSING_SECONDS = 0.015;
  // The coding's estimate never passes 0.9 of its own share: the whole stays under 0.95 until the
  // file is written.
  constexpr float MOST = 0.5f, LEAST = 0.02f;
  if (const double coding = codecs::coding_seconds(image, format, options); coding > 0) {
    const double composing = static_cast<double>(image.width) * image.height / 1e6 * COMPOSING_SECONDS;
    // For 4000 by 4000 pixels composing counts as 0.24 s. Beside 0.72 s of coding the share is
    // 0.25; beside 0.1 s it would be about 0.71 and is held to MOST.
    return std::clamp(static_cast<float>(composing / (composing + coding)), LEAST, MOST);
  }
  // Without an estimate of the coding time a fixed share by format is used, and it does not go
  // through the clamp.
  return format == codecs::Format::Jpeg ? 0.55f : format == codecs::Format::Tiff ? 0.3f : 0.7f;
}

// Refuses or admits at once, without the turn-taking that admit_save_bytes has.
std::expected<void, IoError> admit_picture(std::uint64_t bytes, const ExportCallbacks& callbacks) {
  const std::uint64_t room = picture_room(callbacks);
  if (bytes > room) return std::unexpected(out_of_memory(bytes, room, "image", callbacks));
  base::memory_account::make_room(bytes, room);
  return {};
}

// Needs only the document's size, mode and depth, so it can run before pixels are composited.
std::expected<void, IoError> writable(const doc::Document& document, codecs::Format format,
                                      const codecs::EncodeOptions& options) {
  codecs::ImageHeader header;
  header.width = document.size.width;
  header.height = document.size.height;
  header.layout = layout_of(color::layer_mode(document.mode), true);
  header.sample = sample_of(document.depth);
  // Only losses that stop the file from being written end the save here. Other fidelity warnings
  // are passed over and do not make the result an error.
  for (const codecs::FidelityWarning& loss :
       codecs::fidelity::fidelity_warnings_for(header, {}, format, options))
    if (loss.get_if<codecs::FidelityWarning::Unwritable>() ||
        loss.get_if<codecs::FidelityWarning::Oversize>())
      return std::unexpected(IoError::unsupported(loss.message()));
  // A file past the format's room even without alpha (whether alpha is written is known only from
  // the pixels), or one the program's readers would refuse, is refused before the picture is made,
  // whatever memory and disk there are.
  if (auto refused = codecs::encode_refusal(header.width, header.height, codecs::without_alpha(header.layout),
                                            header.sample, format, options))
    return std::unexpected(IoError::codec(*refused));
  return {};
}

std::string flattened_warning(std::size_t layers) {
  return fmt::format("{} layer(s) flattened; layers, masks and blend modes are not kept", layers);
}

// Has three outcomes: an error when the profile's transform cannot be built, an empty optional
// when the samples need no encoding, and otherwise the encoding to apply. Callers must test the
// expected and the optional separately.
std::expected<std::optional<LightEncoding>, IoError> integer_encoding(codecs::ChannelLayout layout,
                                                                      codecs::SampleType sample,
                                                                      std::span<const std::uint8_t> icc,
                                                                      std::span<const std::uint8_t> entered,
                                                                      codecs::Format format) {
  using Found = std::optional<LightEncoding>;
  if (sample != codecs::SampleType::F32) return Found();
  const color::ColorMode mode = mode_of(layout);
  const std::optional<color::light::Curve> curve = color::light::curve_of(mode);
  if (!curve || !color::light::holds_linear_light(mode, icc)) return Found();
  const codecs::SampleType written = codecs::fidelity::plan(sample, layout, format, std::nullopt).sample;
  // Only integer files need the encoding done here. float_form asks the same plan and accepts only
  // F32, so for the same arguments at most one of the two functions returns an encoding.
  if (written != codecs::SampleType::U8 && written != codecs::SampleType::U16) return Found();
  LightEncoding encoding;
  encoding.curve = *curve;
  // A profile of other colours than its mode's (a bundle keeps what it is given) is not the
  // document's to claim: such a document left through the curve.
  if (entered.empty() || !color::embedded_profile_fits(entered, mode)) return Found(std::move(encoding));
  auto through = color::light::profile_light(*curve, entered, false);
  if (!through)
    return std::unexpected(
        IoError::unsupported(fmt::format("colour management: {}", through.error().message())));
  // profile_light can succeed and still give no transform. The curve set above then does the
  // conversion, while the entered profile is recorded either way.
  if (*through) encoding.through = std::move(**through);
  encoding.profile.emplace(entered.begin(), entered.end());
  return Found(std::move(encoding));
}

// The value is for the sample type the format writes, not the one the document holds, so it has to
// be compared with samples already in the written form.
float full_alpha_in(codecs::SampleType sample, codecs::ChannelLayout layout, codecs::Format format,
                    std::optional<std::uint8_t> dpx_bits) {
  return codecs::fidelity::full_alpha(codecs::fidelity::plan(sample, layout, format, dpx_bits).sample);
}

std::optional<LightEncoding> float_form(codecs::ChannelLayout layout, codecs::SampleType sample,
                                        std::span<const std::uint8_t> icc,
                                        std::span<const std::uint8_t> entered, codecs::Format format) {
  if (sample != codecs::SampleType::F32 ||
      (format != codecs::Format::Tiff && format != codecs::Format::OpenExr))
    return std::nullopt;
  if (codecs::fidelity::plan(sample, layout, format, std::nullopt).sample != codecs::SampleType::F32)
    return std::nullopt;
  const std::optional<color::light::FileLight> light =
      color::light::file_light(mode_of(layout), icc, entered);
  if (!light) return std::nullopt;
  LightEncoding encoding;
  // Marks the samples as staying linear, so encode_light does not apply the curve to them. It
  // changes them only if there is a transform in through, and otherwise returns without touching
  // the buffer.
  encoding.linear = true;
  encoding.through = light->into;
  encoding.profile = *light->profile;
  return encoding;
}

// The destination must not be null, as it is dereferenced without a check. A family other than Rgb
// is compared as gray.
bool converts_colours(const doc::Document& document, codecs::ChannelLayout family,
                      const std::shared_ptr<const cms::Profile>& destination) {
  const bool rgb = family == codecs::ChannelLayout::Rgb;
  const cms::ColorSpace::Kind kind = rgb ? cms::ColorSpace::Rgb : cms::ColorSpace::Gray;
  // The document's profile counts only if it parses and is of the family's colour space. An RGB
  // document that carries a gray or unreadable profile is therefore compared as sRGB, just like
  // one without a profile.
  std::optional<cms::Profile> own;
  if (document.icc_profile)
    if (auto parsed = cms::Profile::parse(*document.icc_profile);
        parsed && parsed->color_space.kind() == kind)
      own = std::move(*parsed);
  const cms::Profile& source =
      own ? *own : *cms::Builtin(rgb ? cms::Builtin::Srgb : cms::Builtin::SGray).profile();
  return !cms::Profile::same_colors(source, *destination);
}

// Gives x and y for each of the three colorants in turn, then for the white point. Profiles
// without colorants have no answer.
std::optional<std::array<float, 8>> chromaticities_of(std::span<const std::uint8_t> icc) {
  const auto profile = cms::Profile::parse(icc);
  if (!profile || !profile->colorants) return std::nullopt;
  // The colorants are seen under D50: taken back to the profile's own white first, by its
  // adaptation (version 4) or, without one, from D50 to its media white (version 2).
  cms::math::Mat3 adapt = cms::math::bradford(cms::D50, profile->media_white);
  // The profile's own adaptation matrix leads to D50, so its inverse leads back and replaces the
  // Bradford estimate. A matrix that cannot be inverted leaves no way back, hence no result.
  if (profile->chad) {
    const auto back = cms::math::invert(*profile->chad);
    if (!back) return std::nullopt;
    adapt = *back;
  }
  const cms::Matrix3& m = *profile->colorants;
  std::array<float, 8> out{};
  const auto xy = [&](const cms::math::Vec3& xyz, std::size_t at) {
    // For sRGB, red under D50 is about (0.436, 0.222, 0.014); adapted back it is (0.412, 0.213,
    // 0.019) with a sum of 0.644, which gives x 0.640 and y 0.330.
    const cms::math::Vec3 v = cms::math::apply(adapt, xyz);
    const double sum = v[0] + v[1] + v[2];
    out[at] = static_cast<float>(v[0] / sum);
    out[at + 1] = static_cast<float>(v[1] / sum);
    // The sum is tested after the division, so out may already hold infinities or NaN. The false
    // returned here makes the whole array be discarded.
    return sum > 0;
  };
  bool ok = true;
  // The matrix is stored by rows, so colorant k is the column m[k], m[3 + k], m[6 + k]. One bad
  // colorant keeps ok false for the rest of the loop.
  for (std::size_t k = 0; k < 3; ++k) ok = xy({m[k], m[3 + k], m[6 + k]}, 2 * k) && ok;
  // White is all three colorants at full strength, so each row is summed.
  ok = xy({m[0] + m[1] + m[2], m[3] + m[4] + m[5], m[6] + m[7] + m[8]}, 6) && ok;
  if (!ok) return std::nullopt;
  return out;
}

// The buffer must hold interleaved float samples in the given layout, whatever the file's bytes
// are called. It is rewritten in place and keeps its size.
void encode_light(std::span<std::uint8_t> pixels, codecs::ChannelLayout layout,
                  const LightEncoding& encoding) {
  if (encoding.linear && !encoding.through) return;
  const std::size_t channels = codecs::channels(layout), colours = codecs::color_channels(layout);
  const std::size_t pixel_bytes = channels * sizeof(float);
  // Work is divided by whole pixels, so no two ranges touch the same bytes. With four channels a
  // pixel is 16 bytes, and a range beginning at pixel 16384 starts at byte 262'144.
  base::parallel_for_ranges(pixels.size() / pixel_bytes, 16384, [&](std::size_t begin, std::size_t end) {
    std::vector<float> samples((end - begin) * channels);
    std::uint8_t* at = pixels.data() + begin * pixel_bytes;
    // The samples are copied out and back because a byte buffer is not promised to be aligned for
    // floats and should not be read through a float pointer.
    std::memcpy(samples.data(), at, samples.size() * sizeof(float));
    if (encoding.through)
      encoding.through->apply(samples, channels);
    else
      color::light::encode_samples(encoding.curve, samples, channels, colours, false);
    std::memcpy(at, samples.data(), samples.size() * sizeof(float));
  });
}

// Both conditions are needed to drop the resolution: a value that was given stays in the metadata
// even for a format that cannot store it, and a default stays where the format can.
void drop_default_resolution(codecs::Metadata& metadata, bool given, codecs::Format format) {
  if (!given && !codecs::format::caps(format).dpi) metadata.resolution.reset();
}

}  // namespace ostrel::io::flat::detail
