// Encode dispatch, the write plan and the loss warnings, which follow the same plan so that the
// warnings and the file always agree.

#include "ostrel/codecs/encode.hpp"

#include "ostrel/codecs/band.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "dpx/dpx.hpp"
#include "exr/exr.hpp"
#include "fits/fits.hpp"
#include "heif/heif.hpp"
#include "hub/side_limit.hpp"
#include "jpeg/jpeg.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/finite.hpp"
#include "png/png.hpp"
#include "pnm/pnm.hpp"
#include "tiff/tiff.hpp"
#include "via/encoders.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs {

using base::format_number;

namespace {

// The enum's value is the index, so the names must stay in the order of SampleType.
std::string_view depth_name(SampleType s) {
  constexpr std::string_view names[] = {"8-bit", "16-bit", "16-bit float", "32-bit float"};
  return names[static_cast<std::size_t>(s)];
}


bool in(std::span<const SampleType> list, SampleType s) { return std::find(list.begin(), list.end(), s) != list.end(); }
bool in(std::span<const ChannelLayout> list, ChannelLayout l) {
  return std::find(list.begin(), list.end(), l) != list.end();
}

// Gray, Cmyk and Lab stand in as Rgb; their alpha forms as Rgba.
ChannelLayout substitute(ChannelLayout l) { return has_alpha(l) ? ChannelLayout::Rgba : ChannelLayout::Rgb; }

// The text keys that do not count as lost when writing DPX; fidelity_warnings_for warns as soon as
// an image has a key outside this list.
constexpr std::string_view DPX_TEXT_KEYS[] = {"DPX:Creator",       "DPX:Project",  "DPX:Transfer",
                                               "DPX:TimeCode",      "DPX:Copyright", "DPX:FrameRate",
                                               "DPX:CreationTime", "DPX:Colorimetric", "DPX:FramePosition"};

// Stops at the first sample for which the predicate holds; alpha_only looks at the last sample of
// each pixel.
template <class Pred>
bool any_sample(const Image& image, bool alpha_only, Pred pred) {
  // With alpha_only the walk starts at the last channel and steps by whole pixels: for Rgba it
  // reads samples 3, 7, 11 and so on. The layout must have alpha, or the last colour channel would
  // be read instead, so the caller tests that first.
  const std::size_t n = image.sample_count();
  const std::size_t ch = channels(image.layout);
  for (std::size_t i = alpha_only ? ch - 1 : 0; i < n; i += alpha_only ? ch : 1)
    if (pred(image.sample_normalized(i))) return true;
  return false;
}

}  // namespace

// The visitor needs an overload for each alternative of the variant, so a new kind of warning does
// not compile until it has its wording here. drops_carried_metadata recognises some of these
// texts, which makes their wording more than cosmetic.
std::string FidelityWarning::message() const {
  struct Text {
    std::string operator()(const Unwritable& w) const {
      return fmt::format("{} cannot be written in this build", name(w.format));
    }
    std::string operator()(const Depth& w) const {
      return fmt::format("{} will be reduced to {}", depth_name(w.from), depth_name(w.to));
    }
    std::string operator()(const Clipped&) const { return "HDR values outside 0..1 will be clipped"; }
    std::string operator()(const AlphaDropped&) const { return "alpha will be discarded"; }
    std::string operator()(const AlphaBinary&) const { return "alpha will be reduced to on/off transparency"; }
    std::string operator()(const CmykConverted& w) const {
      return fmt::format("CMYK will be converted to {} (not colour-managed)", debug_name(w.to));
    }
    std::string operator()(const LabConverted& w) const {
      return fmt::format("Lab will be converted to {} (sRGB)", debug_name(w.to));
    }
    std::string operator()(const Grayscale&) const { return "colour will be converted to grayscale"; }
    std::string operator()(const Quantized&) const { return "colours will be quantized to a 256-colour palette"; }
    std::string operator()(const Lossy&) const { return "lossy compression"; }
    std::string operator()(const IccDropped&) const { return "ICC profile not supported; it will be dropped"; }
    std::string operator()(const ExifDropped&) const { return "EXIF not supported; it will be dropped"; }
    std::string operator()(const XmpDropped&) const { return "XMP not supported; it will be dropped"; }
    std::string operator()(const DpiDropped&) const { return "resolution (DPI) not supported; it will be dropped"; }
    std::string operator()(const TextDropped&) const { return "text metadata not supported; it will be dropped"; }
    std::string operator()(const IptcDropped&) const { return "IPTC not supported; it will be dropped"; }
    std::string operator()(const TooLarge& w) const {
      return fmt::format("{} ({} bytes) is too large for the format; it will be dropped", w.block,
                         format_number(w.bytes));
    }
    std::string operator()(const Oversize& w) const {
      return fmt::format("image exceeds the format maximum of {}x{}", format_number(w.width), format_number(w.height));
    }
  };
  return std::visit(Text{}, v_);
}

// An explicit subsampling choice wins. Without one the quality decides, clamped to 1..100 first,
// so that 0 is judged as 1 and 150 as 100.
bool jpeg_halves_colour(const EncodeOptions& options) noexcept {
  return options.jpeg_subsampling.value_or(std::clamp<int>(options.jpeg_quality, 1, 100) < JPEG_FULL_COLOUR_QUALITY);
}

// Works on the finished text, for callers that no longer have the warning itself. A lost
// resolution is not among the carried kinds and gives false.
bool drops_carried_metadata(std::string_view message) {
  using W = FidelityWarning;
  // Built from message() itself, once, so a change to those five wordings is followed here without
  // an edit.
  static const std::array<std::string, 5> carried = {
      W(W::IccDropped{}).message(), W(W::ExifDropped{}).message(), W(W::XmpDropped{}).message(),
      W(W::TextDropped{}).message(), W(W::IptcDropped{}).message()};
  if (std::ranges::find(carried, message) != carried.end()) return true;
  // "{block} ({n} bytes) is too large for the format; it will be dropped"
  return message.ends_with(" bytes) is too large for the format; it will be dropped");
}

namespace fidelity {

// Chooses the sample type and layout the file will be written in. The warnings, the refusals and
// encode all call it with the same arguments, so a special case belongs here and not in one of
// them. TIFF Lab, float PNM and DPX are settled first; the rest follows from the format's
// capabilities.
Plan plan(SampleType sample, ChannelLayout layout, Format format, std::optional<std::uint8_t> dpx_bits) {
  const bool is_float = sample == SampleType::F16 || sample == SampleType::F32;
  // Float Lab goes to TIFF as 16-bit integers, with the layout unchanged, alpha included.
  if (format == Format::Tiff && is_float && without_alpha(layout) == ChannelLayout::Lab)
    return {SampleType::U16, layout};
  // Float PNM is written as 32-bit float in gray or RGB, so alpha is lost, and CMYK or Lab becomes
  // RGB.
  if (format == Format::Pnm && is_float)
    return {SampleType::F32, without_alpha(layout) == ChannelLayout::Gray ? ChannelLayout::Gray : ChannelLayout::Rgb};
  if (format == Format::Dpx) {
    // Gray with alpha becomes plain Gray here, while the alpha forms of CMYK and Lab keep their
    // alpha as Rgba.
    ChannelLayout l;
    switch (layout) {
      case ChannelLayout::Gray:
      case ChannelLayout::GrayA: l = ChannelLayout::Gray; break;
      case ChannelLayout::Rgba:
      case ChannelLayout::CmykA:
      case ChannelLayout::LabA: l = ChannelLayout::Rgba; break;
      default: l = ChannelLayout::Rgb; break;
    }
    // A given dpx_bits decides alone: 0 plans 8-bit samples and any other value 16-bit. Without
    // it, 8-bit sources stay 8-bit and the others, floats included, become 16-bit.
    SampleType s = dpx_bits ? (*dpx_bits == 0 ? SampleType::U8 : SampleType::U16)
                            : (sample == SampleType::U8 ? SampleType::U8 : SampleType::U16);
    return {s, l};
  }
  const FormatCaps& c = format::caps(format);
  // The format's first sample type is the last resort, kept if neither the source's type nor a
  // preference below is supported.
  SampleType s = c.sample_types.front();
  if (in(c.sample_types, sample)) {
    s = sample;
  } else {
    using S = SampleType;
    // One row for each source type, in the enum's order, best substitute first. A 16-bit source
    // tries 32-bit float, then 8-bit, then 16-bit float, so a format with 8-bit samples alone gets
    // U8, while a float source in a format with 8 and 16 bits gets U16.
    static constexpr S prefs[4][3] = {{S::U16, S::F32, S::F16},
                                      {S::F32, S::U8, S::F16},
                                      {S::F32, S::U16, S::U8},
                                      {S::F16, S::U16, S::U8}};
    for (S p : prefs[static_cast<std::size_t>(sample)])
      if (in(c.sample_types, p)) {
        s = p;
        break;
      }
  }
  // Alpha goes before the layout is looked up, so that a format without alpha is matched on the
  // colours alone.
  ChannelLayout l = c.alpha ? layout : without_alpha(layout);
  // For example, CmykA becomes Rgba if the format has it, and otherwise Rgb. The first listed
  // layout is taken when neither is available, which is how a gray-only format turns colour into
  // gray.
  if (!in(c.layouts, l)) {
    const ChannelLayout sub = substitute(l);
    if (in(c.layouts, sub)) l = sub;
    else if (in(c.layouts, ChannelLayout::Rgba)) l = ChannelLayout::Rgba;
    else if (in(c.layouts, ChannelLayout::Rgb)) l = ChannelLayout::Rgb;
    else l = c.layouts.front();
  }
  return {s, l};
}

// The range of values that count as unclipped. For integer targets it is wider than 0..1 by half
// an 8-bit level, about 0.00196, so tiny overshoots from float arithmetic raise no warning; 16-bit
// targets use the same margin. Float targets get exactly 0..1.
Unclipped unclipped(SampleType written) noexcept {
  if (written != SampleType::U8 && written != SampleType::U16) return {0.0f, 1.0f};
  constexpr float half_level = 0.5f / 255.0f;
  return {-half_level, 1.0f + half_level};
}

// The lowest alpha that still rounds to the target's top level. For 8 bits that is 254.5/255,
// about 0.99804, so a 16-bit alpha of 65500, about 0.99947, is written as 255 and counts as
// opaque.
float full_alpha(SampleType written) noexcept {
  switch (written) {
    case SampleType::U8:
      return 1.0f - 0.5f / 255.0f;
    case SampleType::U16:
      return 1.0f - 0.5f / 65535.0f;
    default:
      return 1.0f;
  }
}

// Gathers from the pixels what the header cannot tell, then leaves the choice of warnings to
// fidelity_warnings_for. A caller that has collected the same facts another way can call that one
// directly.
std::vector<FidelityWarning> fidelity_warnings_with(const Image& image, Format format, const EncodeOptions& options) {
  if (!format::caps(format).encodable) return {FidelityWarning::Unwritable{format}};
  const Plan p = plan(image.sample, image.layout, format, options.dpx_bits);
  const bool is_float = image.sample == SampleType::F16 || image.sample == SampleType::F32;
  PixelFacts facts;
  const float full = full_alpha(p.sample);
  facts.alpha_below_one =
      has_alpha(image.layout) && any_sample(image, true, [full](float v) { return v < full; });
  const Unclipped kept = unclipped(p.sample);
  // The samples are scanned only where a clip could be reported; the condition matches the one in
  // fidelity_warnings_for, and the two must change together.
  facts.outside_unit = is_float && (p.sample == SampleType::U8 || p.sample == SampleType::U16 || format == Format::Fits) &&
                       any_sample(image, false, [kept](float v) { return !kept.holds(v); });
  if (format == Format::Gif) {
    // Read as the writer gets them: 8-bit samples of the plan.
    std::optional<Image> converted;
    const via_image::GifFit fit = via_image::gif_fit(image.in(p.layout, p.sample, converted));
    facts.exact_palette = fit.exact_palette;
    facts.alpha_on_off = fit.alpha_on_off;
  }
  return fidelity_warnings_for(ImageHeader::of(image), facts, format, options);
}

// Works from the header and the given facts without touching a pixel. The warnings come out in the
// order of the tests below, with size, depth and colour before metadata.
std::vector<FidelityWarning> fidelity_warnings_for(const ImageHeader& image, PixelFacts facts, Format format,
                                                   const EncodeOptions& options) {
  std::vector<FidelityWarning> out;
  const FormatCaps& c = format::caps(format);
  if (!c.encodable) {
    out.emplace_back(FidelityWarning::Unwritable{format});
    return out;
  }
  // Reported as a warning here, while encode_refusal turns the same excess into an error.
  if (auto limit = side_limit(format); limit && (image.width > *limit || image.height > *limit))
    out.emplace_back(FidelityWarning::Oversize{*limit, *limit});
  const Plan p = plan(image.sample, image.layout, format, options.dpx_bits);
  // Only a change that can lose precision is reported: 8-bit sources fit in any of the other
  // types, and 32-bit float holds 16-bit integers and 16-bit floats exactly. A 16-bit integer
  // written as 16-bit float does warn.
  if (p.sample != image.sample && image.sample != SampleType::U8 &&
      !((image.sample == SampleType::U16 || image.sample == SampleType::F16) && p.sample == SampleType::F32))
    out.emplace_back(FidelityWarning::Depth{image.sample, p.sample});
  const bool is_float = image.sample == SampleType::F16 || image.sample == SampleType::F32;
  if (is_float && (p.sample == SampleType::U8 || p.sample == SampleType::U16 || format == Format::Fits) &&
      facts.outside_unit)
    out.emplace_back(FidelityWarning::Clipped{});
  // Opaque alpha carries nothing, so an Rgba picture that is solid throughout goes to a format
  // without alpha with no warning.
  const bool some_alpha_below_one = has_alpha(image.layout) && facts.alpha_below_one;
  if (has_alpha(image.layout) && !has_alpha(p.layout) && some_alpha_below_one)
    out.emplace_back(FidelityWarning::AlphaDropped{});
  // GIF can mark a pixel as transparent but not as partly so; alpha that is already fully on or
  // off survives.
  if (format == Format::Gif && some_alpha_below_one && !facts.alpha_on_off)
    out.emplace_back(FidelityWarning::AlphaBinary{});
  const ChannelLayout fam = without_alpha(image.layout);
  const bool to_gray = without_alpha(p.layout) == ChannelLayout::Gray;
  // These tests are independent: CMYK planned as gray gives both the conversion warning and the
  // grayscale one.
  if (fam == ChannelLayout::Cmyk && without_alpha(p.layout) != ChannelLayout::Cmyk)
    out.emplace_back(FidelityWarning::CmykConverted{p.layout});
  if (fam == ChannelLayout::Lab && without_alpha(p.layout) != ChannelLayout::Lab)
    out.emplace_back(FidelityWarning::LabConverted{p.layout});
  if (fam != ChannelLayout::Gray && to_gray) out.emplace_back(FidelityWarning::Grayscale{});
  // For GIF the palette is what loses colour, so it gets the quantizing warning, or none if the
  // colours fit exactly, and not the general lossy one.
  if (format == Format::Gif) {
    if (!facts.exact_palette) out.emplace_back(FidelityWarning::Quantized{});
  } else if (c.lossy || (format == Format::WebP && !options.webp_lossless) ||
             (format == Format::Avif && !options.avif_lossless)) {
    out.emplace_back(FidelityWarning::Lossy{});
  }
  // A profile describes one family of colours, so it is lost as well when the plan moves to
  // another, as when a CMYK picture is written as RGB to a format that does hold profiles.
  if (image.icc_profile && options.embed_icc && (!c.icc || !same_family(image.layout, p.layout)))
    out.emplace_back(FidelityWarning::IccDropped{});
  if (options.keep_metadata) {
    const Metadata& m = image.metadata;
    if (m.exif && !c.exif) out.emplace_back(FidelityWarning::ExifDropped{});
    if (m.xmp && !c.xmp) out.emplace_back(FidelityWarning::XmpDropped{});
    if (format == Format::Jpeg) {
      // The segment builder is asked directly: no segment means the block does not fit, and the
      // size reported is that of the block itself.
      if (m.exif && !jpeg::exif_segment(*m.exif, std::nullopt))
        out.emplace_back(FidelityWarning::TooLarge{"EXIF", m.exif->size()});
      if (m.xmp && !jpeg::xmp_segment(*m.xmp, std::nullopt))
        out.emplace_back(FidelityWarning::TooLarge{"XMP", m.xmp->size()});
      if (m.iptc && !jpeg::iptc_segment(*m.iptc)) out.emplace_back(FidelityWarning::TooLarge{"IPTC", m.iptc->size()});
    }
    // Only JPEG (APP13) and TIFF (tag 33723) have a place for IPTC-IIM records.
    if (m.iptc && format != Format::Jpeg && format != Format::Tiff) out.emplace_back(FidelityWarning::IptcDropped{});
    if (m.resolution && !c.dpi) out.emplace_back(FidelityWarning::DpiDropped{});
    // Where the format holds text, DPX still has fields for particular keys alone, so one key
    // outside DPX_TEXT_KEYS is enough for the warning.
    const bool text_lost =
        !m.text.empty() &&
        (!c.text || (format == Format::Dpx && std::any_of(m.text.begin(), m.text.end(), [](const auto& kv) {
                       return std::find(std::begin(DPX_TEXT_KEYS), std::end(DPX_TEXT_KEYS), kv.first) ==
                              std::end(DPX_TEXT_KEYS);
                     })));
    if (text_lost) out.emplace_back(FidelityWarning::TextDropped{});
  }
  return out;
}

}  // namespace fidelity

std::optional<CodecError> reopen_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                         SampleType sample, Format format) {
  // Every reader decodes under the default limits: a file past their sides or pixels is one the
  // program cannot open. Their bound on one picture's bytes is the whole decode's memory, which
  // the memory budget weighs on every road, and is left to it.
  Limits readers;
  // At this value the byte test in check_bytes cannot fail, since a saturated product equals the
  // limit and does not exceed it. The side and pixel limits still apply.
  readers.max_alloc = UINT64_MAX;
  if (auto readable = readers.check(width, height, layout, sample); !readable)
    return CodecError::encode(format, fmt::format("the file would be one this program cannot open: {}",
                                                  readable.error().message()));
  return std::nullopt;
}

namespace {

// What the format itself cannot hold, whatever memory and disk there are.
std::optional<CodecError> format_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                         SampleType sample, Format format, const EncodeOptions& options) {
  // Tested first, so that a format without a writer is named as such before any size is judged.
  if (!format::caps(format).encodable)
    return CodecError::unsupported(format, "encoding is not available in this build");
  if (width == 0 || height == 0) return CodecError::invalid("cannot encode an empty image");
  if (auto limit = side_limit(format); limit && (width > *limit || height > *limit))
    return CodecError::encode(format,
                              fmt::format("dimensions exceed {}x{}", format_number(*limit), format_number(*limit)));
  // The size a file can hold may depend on what is written, so BMP and DPX are judged on the
  // planned layout, not the source's.
  const fidelity::Plan p = fidelity::plan(sample, layout, format, options.dpx_bits);
  switch (format) {
    case Format::Tga: return tga::side_refusal(width, height);
    case Format::Bmp: return via_image::bmp_size_refusal(width, height, p.layout);
    case Format::Dpx: return dpx::size_refusal(width, height, p.layout, p.sample, options);
    case Format::WebP:
      // The lossy coder has a side check of its own; lossless output has already passed the
      // format's general limit above.
      if (!options.webp_lossless) return webp::lossy_side_refusal(width, height);
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<CodecError> encode_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                         SampleType sample, Format format, const EncodeOptions& options) {
  // What the format itself cannot hold is said in its words before what the readers refuse.
  if (auto refused = format_refusal(width, height, layout, sample, format, options)) return refused;
  // The readers will meet the file as planned, so the plan's layout and sample type are checked,
  // not those of the source.
  const fidelity::Plan p = fidelity::plan(sample, layout, format, options.dpx_bits);
  return reopen_refusal(width, height, p.layout, p.sample, format);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& given, Format format,
                                                            const EncodeOptions& options) {
  // Refused before a pixel is touched, so an impossible request costs no conversion.
  if (auto refused = encode_refusal(given.width, given.height, given.layout, given.sample, format, options))
    return std::unexpected(std::move(*refused));
  // Storage for a replacement picture, if finite_for_writing needs one; image may refer to it, so
  // it must live until the writer is done.
  std::optional<Image> finite;
  const Image& image = finite_for_writing(given, finite);
  const fidelity::Plan p = fidelity::plan(image.sample, image.layout, format, options.dpx_bits);
  // These writers take the picture as it is, along with the plan, and are left to convert it
  // themselves.
  switch (format) {
    case Format::Png: return png::encode(image, p.sample, p.layout, options);
    case Format::Jpeg: return jpeg::encode(image, p.sample, p.layout, options);
    case Format::Tiff: return tiff::encode(image, p.sample, p.layout, options);
    case Format::WebP: return webp::encode(image, p.sample, p.layout, options);
    case Format::Pnm: return pnm::encode(image, p.sample, p.layout);
    case Format::OpenExr: return exr::encode(image, p.sample, p.layout, options.exr_compression);
    case Format::Fits: return fits::encode(image, p.sample, p.layout, options.keep_metadata);
    case Format::Dpx: return dpx::encode(image, p.sample, p.layout, options);
    case Format::Avif: return heif::encode_avif(image, p.sample, p.layout, options);
    default: break;
  }
  // The remaining writers are given no plan, so the picture is brought to the planned layout and
  // sample type first. A format that cannot be written has already been refused above.
  std::optional<Image> converted;
  const Image& planned = image.in(p.layout, p.sample, converted);
  if (format == Format::Tga) return tga::encode(planned);
  return via_image::encode(format, planned, options);
}

}  // namespace ostrel::codecs
