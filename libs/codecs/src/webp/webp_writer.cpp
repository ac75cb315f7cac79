// Writing a WebP file: lossless through the platform encoder, lossy through our VP8 encoder, and the
// RIFF container with its alpha, ICC, EXIF and XMP chunks around either.

#include <webp/encode.h>

#include <fmt/format.h>

#include <cstring>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "webp/vp8.hpp"
#include "webp/vp8l_encoder.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs::webp {
namespace {

CodecError encode_error(std::string text) { return CodecError::encode(Format::WebP, std::move(text)); }

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

struct Extras {
  std::optional<std::span<const std::uint8_t>> icc;
  std::optional<std::vector<std::uint8_t>> exif;
  std::optional<std::string> xmp;
  bool any() const { return icc || exif || xmp; }
};

Extras prepare_extras(const Image& image, const EncodeOptions& options) {
  Extras x;
  if (options.embed_icc && image.icc_profile) x.icc = std::span<const std::uint8_t>(*image.icc_profile);
  if (!options.keep_metadata) return x;
  const Metadata& m = image.metadata;
  if (m.exif) {
    auto exported = resolution::export_exif(*m.exif, m.resolution);
    x.exif = exported ? std::move(*exported) : *m.exif;
  }
  if (m.xmp) {
    auto upright = orientation::upright_xmp(*m.xmp);
    std::string packet = upright ? std::move(*upright) : *m.xmp;
    if (m.resolution) {
      if (auto with = resolution::xmp_with_resolution(packet, m.resolution->first, m.resolution->second)) {
        packet = std::move(*with);
      }
    }
    x.xmp = std::move(packet);
  }
  return x;
}

std::vector<std::uint8_t> vp8x_payload(std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> p = {flags, 0, 0, 0};
  for (std::uint32_t v : {width - 1, height - 1}) {
    p.push_back(static_cast<std::uint8_t>(v));
    p.push_back(static_cast<std::uint8_t>(v >> 8));
    p.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  return p;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// "RIFF", the body's length, the body.
std::expected<std::vector<std::uint8_t>, CodecError> riff(std::vector<std::uint8_t> body) {
  if (body.size() > 0xfffffff6u) return std::unexpected(encode_error("the file would exceed the 4 GiB a RIFF file can hold"));
  std::vector<std::uint8_t> out;
  out.reserve(body.size() + 8);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Wraps one image chunk with the optional chunks in the container's order.
std::expected<std::vector<std::uint8_t>, CodecError> container(std::string_view image_fourcc,
                                                               std::span<const std::uint8_t> image_payload,
                                                               std::optional<std::span<const std::uint8_t>> alph,
                                                               bool alpha_flag, const Extras& x, std::uint32_t width,
                                                               std::uint32_t height) {
  std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P'};
  if (alph || x.any()) {
    std::uint8_t flags = 0;
    if (alpha_flag) flags |= 0x10;
    if (x.icc) flags |= 0x20;
    if (x.exif) flags |= 0x08;
    if (x.xmp) flags |= 0x04;
    chunk(body, "VP8X", vp8x_payload(flags, width, height));
    if (x.icc) chunk(body, "ICCP", *x.icc);
    if (alph) chunk(body, "ALPH", *alph);
    chunk(body, image_fourcc, image_payload);
    if (x.exif) chunk(body, "EXIF", *x.exif);
    if (x.xmp) chunk(body, "XMP ", bytes_of(*x.xmp));
  } else {
    chunk(body, image_fourcc, image_payload);
  }
  return riff(std::move(body));
}

int write_to_vector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_largest(const Image& image, const Extras& x) {
  constexpr std::size_t HEADERS = 20;  // "RIFF", its size, "WEBP", "VP8L", the chunk's size
  std::vector<std::uint8_t> file;
  try {
    file = vp8l::encode(image, HEADERS);
  } catch (const std::bad_alloc&) {
    return std::unexpected(encode_error("out of memory"));
  }
  const std::uint64_t payload = file.size() - HEADERS;
  if (x.any()) {
    return container("VP8L", std::span(file).subspan(HEADERS), std::nullopt, has_alpha(image.layout), x, image.width,
                     image.height);
  }
  if (payload % 2) file.push_back(0);
  if (file.size() - 8 > 0xfffffff6u) return std::unexpected(encode_error("the file would exceed the 4 GiB a RIFF file can hold"));
  std::vector<std::uint8_t> head = {'R', 'I', 'F', 'F'};
  put_le32(head, static_cast<std::uint32_t>(file.size() - 8));
  head.insert(head.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put_le32(head, static_cast<std::uint32_t>(payload));
  std::memcpy(file.data(), head.data(), HEADERS);
  return file;
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_lossless(const Image& image, const Extras& x) {
  const ChannelLayout layout = image.layout;
  if (layout != ChannelLayout::Gray && layout != ChannelLayout::GrayA && layout != ChannelLayout::Rgb &&
      layout != ChannelLayout::Rgba) {
    return std::unexpected(encode_error(fmt::format("unsupported layout {}", debug_name(layout))));
  }
  if (image.width == 0 || image.height == 0 || image.width > vp8l::MAX_SIDE || image.height > vp8l::MAX_SIDE) {
    return std::unexpected(encode_error("Invalid dimensions"));
  }
  // The platform encoder stops one pixel short of the format's largest side.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) return encode_largest(image, x);
  const bool alpha = has_alpha(layout);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  // Grey goes in as RGB: the lossless format has no grey pixels of its own.
  std::vector<std::uint8_t> expanded;
  const std::uint8_t* rgb = image.pixels.data();
  if (layout == ChannelLayout::Gray || layout == ChannelLayout::GrayA) {
    const std::size_t in_ch = alpha ? 2 : 1, out_ch = alpha ? 4 : 3;
    expanded.resize(pixels * out_ch);
    for (std::size_t k = 0; k < pixels; ++k) {
      const std::uint8_t g = image.pixels[k * in_ch];
      expanded[k * out_ch] = expanded[k * out_ch + 1] = expanded[k * out_ch + 2] = g;
      if (alpha) expanded[k * out_ch + 3] = image.pixels[k * in_ch + 1];
    }
    rgb = expanded.data();
  }
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return std::unexpected(encode_error("encoder version mismatch"));
  config.lossless = 1;
  config.exact = 1;  // the colour under transparent pixels is kept: lossless means every sample
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.width * (alpha ? 4 : 3));
  const int imported = alpha ? WebPPictureImportRGBA(&picture, rgb, stride) : WebPPictureImportRGB(&picture, rgb, stride);
  if (!imported) {
    WebPPictureFree(&picture);
    return std::unexpected(encode_error("out of memory"));
  }
  std::vector<std::uint8_t> file;
  picture.writer = write_to_vector;
  picture.custom_ptr = &file;
  const bool ok = WebPEncode(&config, &picture) != 0;
  const WebPEncodingError err = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) {
    return std::unexpected(encode_error(err == VP8_ENC_ERROR_BAD_DIMENSION ? "Invalid dimensions"
                                                                           : fmt::format("lossless encoder error {}", static_cast<int>(err))));
  }
  if (!x.any()) return file;
  // The encoder wrote "RIFF", size, "WEBP", then one "VP8L" chunk.
  if (file.size() < 20 || std::memcmp(file.data() + 12, "VP8L", 4) != 0) {
    return std::unexpected(encode_error("unexpected lossless encoder output"));
  }
  const std::uint32_t size = file[16] | (file[17] << 8) | (file[18] << 16) | (std::uint32_t{file[19]} << 24);
  if (std::uint64_t{size} + 20 > file.size()) return std::unexpected(encode_error("unexpected lossless encoder output"));
  return container("VP8L", std::span(file).subspan(20, size), std::nullopt, alpha, x, image.width, image.height);
}

vp8::Yuv420Frame to_yuv420(const Image& image) {
  const std::uint32_t w = image.width, h = image.height;
  const std::size_t ch = has_alpha(image.layout) ? 4 : 3;
  const std::uint8_t* px = image.pixels.data();
  vp8::Yuv420Frame f;
  f.width = w;
  f.height = h;
  f.y = base::zeroed_bytes(std::size_t{w} * h);
  for (std::size_t k = 0, n = std::size_t{w} * h; k < n; ++k) {
    const int r = px[k * ch], g = px[k * ch + 1], b = px[k * ch + 2];
    f.y[k] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  }
  const std::uint32_t cw = (w + 1) / 2, chh = (h + 1) / 2;
  f.u = base::zeroed_bytes(std::size_t{cw} * chh);
  f.v = base::zeroed_bytes(f.u.size());
  for (std::uint32_t cy = 0; cy < chh; ++cy) {
    const std::size_t y0 = std::min(2 * cy, h - 1), y1 = std::min(2 * cy + 1, h - 1);
    for (std::uint32_t cx = 0; cx < cw; ++cx) {
      const std::size_t x0 = std::min(2 * cx, w - 1), x1 = std::min(2 * cx + 1, w - 1);
      const std::uint8_t* p[4] = {px + (y0 * w + x0) * ch, px + (y0 * w + x1) * ch, px + (y1 * w + x0) * ch,
                                  px + (y1 * w + x1) * ch};
      const int r = (p[0][0] + p[1][0] + p[2][0] + p[3][0] + 2) >> 2;
      const int g = (p[0][1] + p[1][1] + p[2][1] + p[3][1] + 2) >> 2;
      const int b = (p[0][2] + p[1][2] + p[2][2] + p[3][2] + 2) >> 2;
      f.u[std::size_t{cy} * cw + cx] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      f.v[std::size_t{cy} * cw + cx] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  return f;
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_lossy(const Image& source, const Extras& x,
                                                                  std::uint8_t quality,
                                                                  const vp8::EncodeSettings& settings) {
  if (source.width >= 16384 || source.height >= 16384) {
    return std::unexpected(encode_error("lossy WebP holds at most 16383 pixels per side"));
  }
  const ChannelLayout target = has_alpha(source.layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb;
  std::optional<Image> converted;
  if (source.layout != target || source.sample != SampleType::U8) converted = source.convert(target, SampleType::U8);
  const Image& image = converted ? *converted : source;

  auto frame = vp8::encode_frame(to_yuv420(image), std::min<std::uint8_t>(quality, 100), settings);
  if (!frame) {
    switch (frame.error()) {
      case vp8::Vp8Error::Dimensions:
        return std::unexpected(encode_error("VP8 frames are 1 to 16383 pixels per side"));
      case vp8::Vp8Error::PlaneSizes:
        return std::unexpected(encode_error("plane sizes do not match the dimensions"));
      case vp8::Vp8Error::FirstPartitionTooLarge:
        return std::unexpected(encode_error(
            "the frame's modes need more than the 524287 bytes a VP8 first partition can hold; save a smaller "
            "image, or losslessly"));
    }
  }
  std::vector<std::uint8_t> alph;
  if (target == ChannelLayout::Rgba) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    alph.resize(pixels + 1);
    alph[0] = 0x00;  // no compression, no filtering, no pre-processing
    bool opaque = true;
    for (std::size_t k = 0; k < pixels; ++k) {
      const std::uint8_t a = image.pixels[k * 4 + 3];
      alph[k + 1] = a;
      opaque = opaque && a == 255;
    }
    if (opaque) alph.clear();
  }
  const bool alpha = !alph.empty();
  return container("VP8 ", *frame, alpha ? std::optional<std::span<const std::uint8_t>>(alph) : std::nullopt, alpha, x,
                   image.width, image.height);
}

}  // namespace

void chunk(std::vector<std::uint8_t>& out, std::string_view fourcc, std::span<const std::uint8_t> payload) {
  out.insert(out.end(), fourcc.begin(), fourcc.end());
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_with(const Image& image, SampleType sample,
                                                                 ChannelLayout layout, const EncodeOptions& options,
                                                                 const vp8::EncodeSettings& settings) {
  std::optional<Image> converted;
  if (image.layout != layout || image.sample != sample) converted = image.convert(layout, sample);
  const Image& img = converted ? *converted : image;
  const Extras x = prepare_extras(img, options);
  if (options.webp_lossless) return encode_lossless(img, x);
  return encode_lossy(img, x, options.webp_quality, settings);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options) {
  return encode_with(image, sample, layout, options, {});
}

}  // namespace ostrel::codecs::webp
