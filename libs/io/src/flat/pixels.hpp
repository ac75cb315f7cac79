#pragma once
// What the flat bridge shares between its files: the mapping between image and document terms,
// the row chunks conversions work in, and whole-image buffers reserved with their two errors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/io_error.hpp"

namespace ostrel::doc {
struct AlphaChannel;
struct Document;
}
namespace ostrel::raster {
class Surface;
}

namespace ostrel::io::flat {
// Whether every pixel of the surface over the canvas holds at least `full` alpha (of full scale).
bool opaque_over(const raster::Surface& surface, const geom::Rect& canvas, float full);
}

namespace ostrel::io::flat::detail {

// The colour type IHDR gives, which leads every PNG file (-1 without one); only an indexed file (3)
// has a palette worth a second pass over its header chunks, and opens as an indexed document.
int png_colour_type(std::span<const std::uint8_t> bytes);

// Source bytes one conversion step holds at most.
inline constexpr std::uint64_t CHUNK_BYTES = 33'554'432;

// Whole rows of at most CHUNK_BYTES, at least one.
std::uint32_t chunk_rows(std::uint64_t row_bytes) noexcept;

color::ColorMode mode_of(codecs::ChannelLayout layout) noexcept;
// F16 data is widened: documents have no half-float depth.
color::SampleType depth_of(codecs::SampleType sample) noexcept;
codecs::SampleType sample_of(color::SampleType depth) noexcept;
codecs::ChannelLayout layout_of(color::ColorMode composite_mode, bool alpha) noexcept;

// "image too large" when width × height × bytes per pixel overflows 64 bits.
std::expected<std::uint64_t, IoError> image_bytes(std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t bytes_per_pixel);
// A buffer of that many bytes, or "not enough memory for a {} MB image".
std::expected<std::vector<std::uint8_t>, IoError> reserve(std::uint64_t bytes);
IoError out_of_memory(std::uint64_t bytes);
// The same naming the room it was judged against, in the words of every save's refusal: "not enough
// memory for the {what}: it needs {n} MB and the memory budget leaves {m} MB; {what
// callbacks.memory_facts say}; nothing was written".
IoError out_of_memory(std::uint64_t bytes, std::uint64_t room, std::string_view what,
                      const ExportCallbacks& callbacks);

// ---- Writers that take the whole picture ----
// A writer that makes its file from the whole picture is admitted before a pixel of it is made: a
// few bytes of file may declare a canvas far larger than the machine, and under overcommit a buffer
// past it would be granted and the process killed as it is filled.

// What compositing the document a band of rows at a time holds (compose::band_rows, the band as
// floats, each worker's tiles and a layer's contribution beside the band; `own` values of CMYK or
// Lab besides; what rendering its effects holds): the writers that take a document's composite
// whole make it so.
std::uint64_t composited_band_bytes(const doc::Document& document, bool own);
// What the whole-picture road (export_general) holds at its peak for the document written as
// `format`: the image it makes of the document, each image made from it on the way to the writer
// beside the one before, and what the writer holds beside the last (codecs::encode_held_bytes), for
// a writer whose working set follows the picture with what `content` says its rows hold (none: the
// costliest content's).
std::uint64_t whole_road_bytes(const doc::Document& document, codecs::Format format, const ExportOptions& options,
                               std::optional<codecs::ContentFacts> content = std::nullopt);
// The whole-picture road admitted (admit_picture) at its weight for what the picture holds: as
// `counted` says (a weighing of the same save that counted it), else the costliest content's where
// that is admitted, else counted from its rows (`hooks` reach them), where the count would change
// the answer.
std::expected<void, IoError> admit_whole_road(const doc::Document& document, codecs::Format format,
                                              const ExportOptions& options, const ExportCallbacks& callbacks,
                                              std::optional<codecs::ContentFacts> counted);
// The least a file of the document in `format` takes when the format stores its samples as they are
// (Netpbm): a file kept in memory is admitted at that size before its rows are made; 0 for others.
std::uint64_t raw_file_bytes(const doc::Document& document, codecs::Format format,
                             const codecs::EncodeOptions& options);
// The least bytes a file of these samples in `format` takes where the format stores every sample
// as it is (uncompressed TIFF, BMP, Netpbm, DPX, FITS): the samples at the depth the writer gives
// them, without alpha; 0 for formats whose size is not known before they are written.
std::uint64_t known_file_bytes(std::uint32_t width, std::uint32_t height, codecs::ChannelLayout layout,
                               codecs::SampleType sample, codecs::Format format,
                               const codecs::EncodeOptions& options);
// What a save of the document as a flat file of `format` holds at its peak beside the document: a
// few bands where every step of its road goes band by band, else the whole picture; 0 for a
// picture the format refuses by its size (that refusal is the save's). A writer whose working set
// follows the picture is weighed by what its rows hold, counted, unless `room` is given and the
// costliest content's weight fits in it: the count would change nothing. `counted`, where given, is
// told what it counted of the picture's content.
std::uint64_t save_held_bytes(const doc::Document& document, codecs::Format format,
                              const ExportOptions& options, const BandHooks& hooks,
                              std::optional<codecs::ContentFacts>* counted = nullptr,
                              std::optional<std::uint64_t> room = std::nullopt);
// The room such a road may take: the caller's budget, never more than the machine allows.
std::uint64_t picture_room(const ExportCallbacks& callbacks);
// "not enough memory to save {shown}: it needs {} MB and the memory budget leaves {} MB; nothing was
// written" when a save that holds `bytes` passes the room of callbacks.memory_budget (none: never).
std::expected<void, IoError> admit_save_bytes(std::uint64_t bytes, std::string_view shown,
                                              const ExportCallbacks& callbacks);
// A coder that ran short of what its coding was weighed at refuses the save as its door would
// have: "not enough memory to save {shown}: {what the coder said}; nothing was written". Any other
// error stays as it is.
IoError refused_by_coder(IoError error, std::string_view shown);
// The options a writer of `image` is begun with on a road weighed against callbacks.memory_budget:
// a JPEG's strips that the temporary folder cannot take stay in memory only as far as the weight
// counted them (codecs::jpeg_strips_in_memory), past which the save is refused naming the folder.
codecs::EncodeOptions strips_within(const codecs::EncodeOptions& options, const codecs::ImageHeader& image,
                                    codecs::Format format, const ExportCallbacks& callbacks);
// The share of a save's progress that making the picture takes before its writer codes it: for a
// writer that codes the whole picture at its end (AVIF, lossless WebP), the share of the time the two
// are reckoned to take (the coding by the content `image` holds, where it holds it), so that the
// progress follows the time; for the others a share of their own.
float composing_share(const codecs::ImageHeader& image, codecs::Format format,
                      const codecs::EncodeOptions& options);
// out_of_memory(bytes, room, "image", callbacks) when `bytes` pass the room.
std::expected<void, IoError> admit_picture(std::uint64_t bytes, const ExportCallbacks& callbacks);
// The refusal a format gives any picture of the document's size (a format the system only reads, a
// side past the format's limit), judged before anything is composited.
std::expected<void, IoError> writable(const doc::Document& document, codecs::Format format,
                                      const codecs::EncodeOptions& options);

// The warning of a document whose layers were composited into one image.
std::string flattened_warning(std::size_t layers);
// The document's alpha channels: its extra channels that are not spot colours.
std::vector<const doc::AlphaChannel*> alpha_channels(const doc::Document& document);
// "alpha channel not saved in {format}: \"{name}\"", or the plural with every name.
std::string channels_not_saved(std::span<const doc::AlphaChannel* const> channels, codecs::Format format);

// Test hook: whether a composite's 8-bit RGB samples are made eight pixels at a time where the
// processor can (the default), or one at a time.
void set_vector_conversion_for_tests(bool on);

// ---- What a save of a document writes of its light and its resolution ----

// How an image of 32-bit linear light (its profile says so) is encoded for a format that stores it
// with 8 or 16 bits a sample, as the document would leave 32 bits: through the profile it entered
// 32 bits with, which the file is then tagged with, else through the sRGB tone curve and untagged,
// which is what every reader (ours included) takes such samples to be, grey as sGray.
struct LightEncoding {
  color::light::Curve curve = color::light::Curve::Srgb;
  // Out of the linear profile into the entered one; none where the curve stands for it.
  std::shared_ptr<const cms::Transform> through;
  // The entered profile, for the file; none for a document that entered untagged.
  std::optional<std::vector<std::uint8_t>> profile;
  // The light stays linear: only `through` (if any) carries it into the profile the file is tagged
  // with (float_form).
  bool linear = false;
};
// None for every other image and format; an error when the entered profile cannot be linked.
std::expected<std::optional<LightEncoding>, IoError> integer_encoding(codecs::ChannelLayout layout,
                                                                      codecs::SampleType sample,
                                                                      std::span<const std::uint8_t> icc,
                                                                      std::span<const std::uint8_t> entered,
                                                                      codecs::Format format);
// The least alpha, of samples of `sample` and `layout`, that a file of `format` holds as full.
float full_alpha_in(codecs::SampleType sample, codecs::ChannelLayout layout, codecs::Format format,
                    std::optional<std::uint8_t> dpx_bits = std::nullopt);
// How an image of 32-bit linear light is written by a float file that can say what its samples are
// (TIFF by its profile, OpenEXR by its chromaticities and a profile beside them): in the linear form
// of the profile the document entered 32 bits with, tagged with that form
// (color::light::file_light), so that the file reopens as the document that wrote it. None for
// every other image and format, and for a document that entered untagged.
std::optional<LightEncoding> float_form(codecs::ChannelLayout layout, codecs::SampleType sample,
                                        std::span<const std::uint8_t> icc,
                                        std::span<const std::uint8_t> entered, codecs::Format format);
// Whether convert_rgb or convert_gray turns the document's colours into `destination`: its own
// profile (sRGB or sGray without one) describes other colours.
bool converts_colours(const doc::Document& document, codecs::ChannelLayout family,
                      const std::shared_ptr<const cms::Profile>& destination);
// The CIE x and y of the red, green and blue primaries and of the white of an RGB matrix profile,
// as OpenEXR's chromaticities attribute holds them; none for another profile.
std::optional<std::array<float, 8>> chromaticities_of(std::span<const std::uint8_t> icc);
// The bytes of a profile the image or the document may hold; empty for none.
inline std::span<const std::uint8_t> profile_bytes(const std::optional<std::vector<std::uint8_t>>& icc) {
  return icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>();
}
inline std::span<const std::uint8_t> profile_bytes(const std::shared_ptr<const std::vector<std::uint8_t>>& icc) {
  return icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>();
}
// The colour samples of packed F32 pixels of `layout`, encoded in place on the pool.
void encode_light(std::span<std::uint8_t> pixels, codecs::ChannelLayout layout,
                  const LightEncoding& encoding);
// A format that holds no resolution loses none the document was never given: the default leaves
// the metadata, so that only a resolution there is is warned about.
void drop_default_resolution(codecs::Metadata& metadata, bool given, codecs::Format format);

// OpenEXR, Radiance HDR and float Netpbm files hold linear radiance (HDR tools read a float
// Netpbm file's samples so); only the integer Netpbm files hold sRGB (sGray) samples.
inline bool holds_linear_radiance(codecs::Format format, bool float_samples) {
  return format == codecs::Format::OpenExr || format == codecs::Format::Hdr ||
         (format == codecs::Format::Pnm && float_samples);
}

}  // namespace ostrel::io::flat::detail
