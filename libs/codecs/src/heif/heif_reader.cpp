// The hub's HEIF and AVIF readers: the budget on the size to be delivered, the decode, the colour
// description as a profile, and the orientation tags reset when the decoder has already turned the
// pixels.

#include "heif/heif.hpp"

#include "hub/decoder_notes.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::codecs::heif {

// The AVIF writer maps its errors here too. Kinds without a case of their own fall to malformed,
// so a kind added to the library reads as a damaged file until it gets a case.
CodecError err(Format format, const ostrel::heif::HeifError& e) {
  switch (e.kind) {
    case ostrel::heif::HeifError::Kind::Unsupported: return CodecError::unsupported(format, e.message);
    case ostrel::heif::HeifError::Kind::Limit: return CodecError::limit(e.message);
    case ostrel::heif::HeifError::Kind::Encode: return CodecError::encode(format, e.message);
    case ostrel::heif::HeifError::Kind::Memory: return CodecError::memory(format, e.message);
    default: return CodecError::malformed(format, e.message);
  }
}

std::expected<Image, CodecError> decode(Format format, std::span<const std::uint8_t> bytes,
                                        const DecodeOptions& options) {
  const auto type = format == Format::Avif ? ostrel::heif::FileType::Avif : ostrel::heif::FileType::Heif;
  auto info = ostrel::heif::probe(bytes, type);
  if (!info) return std::unexpected(err(format, info.error()));
  // One flag picks both the size budgeted here and, negated, whether decode below applies the
  // file's transformations; the two must agree, or the check would measure a picture other than
  // the one delivered.
  const bool stored = options.keep_orientation;
  const std::uint32_t w = stored ? info->stored_width : info->display_width;
  const std::uint32_t h = stored ? info->stored_height : info->display_height;
  // Bytes per delivered pixel: 4 * 2 = 8 for high bit depth with alpha, 3 * 1 = 3 for plain 8-bit
  // RGB.
  const std::uint64_t bpp = (info->has_alpha ? 4 : 3) * (info->high_bit_depth ? 2 : 1);
  if (auto ok = options.limits.check_bytes(w, h, bpp); !ok) return std::unexpected(ok.error());
  auto decoded = ostrel::heif::decode(bytes, {options.limits.max_pixels, !stored, type});
  if (!decoded) return std::unexpected(err(format, decoded.error()));
  auto img = Image::from_raw(decoded->width, decoded->height,
                             decoded->has_alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb,
                             decoded->high_bit_depth ? SampleType::U16 : SampleType::U8, std::move(decoded->pixels));
  if (!img) return img;
  img->icc_profile = std::move(decoded->icc_profile);
  // An embedded ICC profile wins over the colour description. Primaries 1 with transfer 13 give an
  // empty result, leaving the image without a profile; transfer 16 has no curve, so the image is
  // still returned, with a warning.
  if (!img->icc_profile && decoded->nclx) {
    auto profile = nclx_profile(format, *decoded->nclx);
    if (profile) img->icc_profile = std::move(*profile);
    else img->warnings.push_back(std::move(profile.error()));
  }
  DecoderNotes notes(format);
  for (const std::string& text : decoded->warnings) notes.add(text);
  notes.move_into(img->warnings);
  img->metadata.exif = std::move(decoded->exif);
  if (decoded->xmp) img->metadata.xmp = std::string(decoded->xmp->begin(), decoded->xmp->end());
  // Turned pixels with the old tag would be turned again by a reader that honours it. When a
  // helper returns nothing, the block stays as it was.
  if (!stored) {
    if (img->metadata.exif) {
      if (auto upright = orientation::upright_exif(*img->metadata.exif)) img->metadata.exif = std::move(*upright);
    }
    if (img->metadata.xmp) {
      if (auto upright = orientation::upright_xmp(*img->metadata.xmp)) img->metadata.xmp = std::move(*upright);
    }
  }
  return img;
}

}  // namespace ostrel::codecs::heif
