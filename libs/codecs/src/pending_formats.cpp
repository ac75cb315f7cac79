// Formats whose codecs are not in this build yet. Each block answers with the honest refusal and is
// deleted, whole, when the format's own folder brings the real entry points.

#include "dds/dds.hpp"
#include "dpx/dpx.hpp"
#include "exr/exr.hpp"
#include "fits/fits.hpp"
#include "heif/heif.hpp"
#include "pcx/pcx.hpp"
#include "pnm/pnm.hpp"
#include "ostrel/base/panic.hpp"
#include "tiff/tiff.hpp"
#include "webp/webp.hpp"
#include "xpm/xpm.hpp"

namespace ostrel::codecs {
// The two refusals; they go with the last block.
namespace {

// Builds the bare error value and leaves the wrapping to the caller: std::unexpected converts into
// whichever std::expected the entry point returns, so one helper serves results holding an Image,
// a Decoder or a pair of sizes.
CodecError no_decoder(Format format) {
  return CodecError::unsupported(format, "decoding is not available in this build");
}
// Called by the encode stubs of TIFF, WebP, OpenEXR, Netpbm, DPX and FITS; the other blocks define
// no encode. Having internal linkage, it may draw an unused-function warning once the last of
// those six is gone, even while decode-only blocks remain.
CodecError no_encoder(Format format) {
  return CodecError::unsupported(format, "encoding is not available in this build");
}

}  // namespace

// ---- TIFF ---------------------------------------------------------------------------------------
namespace tiff {
// The parameters are unnamed because nothing is examined: an empty span or a page that does not
// exist gets the same refusal as a good file.
std::expected<Image, CodecError> decode_page(std::span<const std::uint8_t>, std::optional<std::uint32_t>,
                                             const DecodeOptions&) {
  return std::unexpected(no_decoder(Format::Tiff));
}
// The return type has no room for an error, so this answers 1, TIFF's default orientation (first
// row at the top, first column at the left), which asks for no turning or mirroring.
std::uint16_t orientation(std::span<const std::uint8_t>, std::optional<std::uint32_t>) { return 1; }
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image&, SampleType, ChannelLayout,
                                                            const EncodeOptions&) {
  return std::unexpected(no_encoder(Format::Tiff));
}
}  // namespace tiff
// ---- end TIFF -----------------------------------------------------------------------------------

// ---- WebP ---------------------------------------------------------------------------------------
namespace webp {
// No decoder is ever opened in this build, so none of its operations can be reached.
struct Decoder::State {};
// Takes over ownership of the state. The members from here to the destructor must stay below the
// definition of State, since destroying a unique_ptr needs the complete type.
Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// std::expected<Decoder, CodecError> can be returned by value because the decoder moves; the
// source gives up its state.
Decoder::Decoder(Decoder&&) noexcept = default;
// Assignment also destroys the state held before, so it needs State complete just as the
// destructor does.
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;
// A plain number cannot carry a refusal, so the accessors panic. With no return statement after
// the call, the body relies on base::panic not returning.
std::uint32_t Decoder::width() const { base::panic("WebP decoder is not available in this build"); }
std::uint32_t Decoder::height() const { base::panic("WebP decoder is not available in this build"); }
bool Decoder::has_alpha() const { base::panic("WebP decoder is not available in this build"); }
bool Decoder::is_animated() const { base::panic("WebP decoder is not available in this build"); }
std::uint32_t Decoder::frame_count() const { base::panic("WebP decoder is not available in this build"); }
std::uint64_t Decoder::memory_limit() const { base::panic("WebP decoder is not available in this build"); }
// This could return a CodecError, but a call here would mean that a Decoder exists although open
// refused: a broken program, not an unsupported file.
std::expected<void, CodecError> Decoder::read_image(std::span<std::uint8_t>) {
  base::panic("WebP decoder is not available in this build");
}
std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> Decoder::read_chunk(std::string_view,
                                                                                        std::uint64_t) {
  base::panic("WebP decoder is not available in this build");
}
// The refusal is returned before any Decoder is constructed, which is what keeps the panicking
// members above out of reach. An open that succeeds must therefore arrive together with real
// versions of all of them.
std::expected<Decoder, CodecError> open(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::WebP));
}
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image&, SampleType, ChannelLayout,
                                                            const EncodeOptions&) {
  return std::unexpected(no_encoder(Format::WebP));
}
}  // namespace webp
// ---- end WebP -----------------------------------------------------------------------------------

// ---- OpenEXR ------------------------------------------------------------------------------------
namespace exr {
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::OpenExr));
}
// Even the size is refused, with the decoding error, so a caller gets no made-up pair such as 0 by
// 0.
std::expected<std::pair<std::uint32_t, std::uint32_t>, CodecError> probe_size(std::span<const std::uint8_t>,
                                                                              const Limits&) {
  return std::unexpected(no_decoder(Format::OpenExr));
}
// The last parameter is a std::uint8_t here, not EncodeOptions. Parameter types must match the
// header exactly: a differing list would compile as a new overload and leave the declared function
// undefined at link time.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image&, SampleType, ChannelLayout, std::uint8_t) {
  return std::unexpected(no_encoder(Format::OpenExr));
}
}  // namespace exr
// ---- end OpenEXR --------------------------------------------------------------------------------

// ---- HEIF ---------------------------------------------------------------------------------------
namespace heif {
// Takes the whole DecodeOptions, where most of the other decode stubs take just Limits.
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const DecodeOptions&) {
  return std::unexpected(no_decoder(Format::Heif));
}
}  // namespace heif
// ---- end HEIF -----------------------------------------------------------------------------------

// ---- Netpbm -------------------------------------------------------------------------------------
namespace pnm {
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Pnm));
}
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image&, SampleType, ChannelLayout) {
  return std::unexpected(no_encoder(Format::Pnm));
}
}  // namespace pnm
// ---- end Netpbm ---------------------------------------------------------------------------------

// ---- PCX (looks_like_pcx lives with format detection) -------------------------------------------
namespace pcx {
// Of the two functions pcx.hpp declares, this block defines decode alone; a second looks_like_pcx
// here would clash at link time. A file can thus be recognised as PCX and still be refused, with
// an error that names the format.
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Pcx));
}
}  // namespace pcx
// ---- end PCX ------------------------------------------------------------------------------------

// ---- XPM ----------------------------------------------------------------------------------------
namespace xpm {
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Xpm));
}
}  // namespace xpm
// ---- end XPM ------------------------------------------------------------------------------------

// ---- DDS ----------------------------------------------------------------------------------------
namespace dds {
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Dds));
}
}  // namespace dds
// ---- end DDS ------------------------------------------------------------------------------------

// ---- DPX and Cineon -----------------------------------------------------------------------------
namespace dpx {
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Dpx));
}
// Cineon shares the namespace but has its own Format value, so its refusal names Cineon rather
// than DPX.
std::expected<Image, CodecError> decode_cineon(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Cineon));
}
// Reports Format::Dpx; this block has no encode counterpart for Cineon.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image&, SampleType, ChannelLayout,
                                                            const EncodeOptions&) {
  return std::unexpected(no_encoder(Format::Dpx));
}
}  // namespace dpx
// ---- end DPX and Cineon -------------------------------------------------------------------------

// ---- FITS ---------------------------------------------------------------------------------------
namespace fits {
std::expected<Image, CodecError> decode(std::span<const std::uint8_t>, const Limits&) {
  return std::unexpected(no_decoder(Format::Fits));
}
// The bool is ignored, so true and false give the same refusal.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image&, SampleType, ChannelLayout, bool) {
  return std::unexpected(no_encoder(Format::Fits));
}
}  // namespace fits
// ---- end FITS -----------------------------------------------------------------------------------

}  // namespace ostrel::codecs
