// Writing a WebP file: lossless through the platform encoder, lossy through our VP8 encoder, and the
// RIFF container with its alpha, ICC, EXIF and XMP chunks around either.

#include <webp/encode.h>

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <new>

#include "hub/extras.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/encode_watch.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "webp/vp8.hpp"
#include "webp/vp8l_encoder.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs::webp {
namespace {

CodecError encode_error(std::string text) {
  return CodecError::encode(Format::WebP, std::move(text));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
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

using Emit = base::FunctionRef<void(std::span<const std::uint8_t>)>;

// The file around one image chunk with the optional chunks in the container's order, handed to
// `emit` a piece at a time: the image's bytes are passed on as they are, never copied into the file
// first, so a writer with a sink holds its frame once.
std::expected<void, CodecError> emit_container(std::string_view image_fourcc,
                                               std::span<const std::uint8_t> image_payload,
                                               std::optional<std::span<const std::uint8_t>> alph, bool alpha_flag,
                                               const Extras& x, std::uint32_t width, std::uint32_t height,
                                               Emit emit) {
  const bool extended = alph || x.any();
  std::vector<std::uint8_t> vp8x;
  if (extended) {
    std::uint8_t flags = 0;
    if (alpha_flag) flags |= 0x10;
    if (x.icc) flags |= 0x20;
    if (x.exif) flags |= 0x08;
    if (x.xmp) flags |= 0x04;
    vp8x = vp8x_payload(flags, width, height);
  }
  struct Piece {
    std::string_view fourcc;
    std::span<const std::uint8_t> payload;
  };
  std::vector<Piece> pieces;
  if (extended) {
    pieces.push_back({"VP8X", vp8x});
    if (x.icc) pieces.push_back({"ICCP", *x.icc});
    if (alph) pieces.push_back({"ALPH", *alph});
  }
  pieces.push_back({image_fourcc, image_payload});
  if (extended && x.exif) pieces.push_back({"EXIF", *x.exif});
  if (extended && x.xmp) pieces.push_back({"XMP ", bytes_of(*x.xmp)});
  std::uint64_t body = 4;
  for (const Piece& piece : pieces) body += 8 + piece.payload.size() + piece.payload.size() % 2;
  if (body > 0xfffffff6u) return std::unexpected(encode_error("the file would exceed the 4 GiB a RIFF file can hold"));
  std::vector<std::uint8_t> head = {'R', 'I', 'F', 'F'};
  put_le32(head, static_cast<std::uint32_t>(body));
  head.insert(head.end(), {'W', 'E', 'B', 'P'});
  emit(head);
  static constexpr std::uint8_t PAD[1] = {0};
  for (const Piece& piece : pieces) {
    head.assign(piece.fourcc.begin(), piece.fourcc.end());
    put_le32(head, static_cast<std::uint32_t>(piece.payload.size()));
    emit(head);
    emit(piece.payload);
    if (piece.payload.size() % 2) emit(PAD);
  }
  return {};
}

// The same gathered into one file.
std::expected<std::vector<std::uint8_t>, CodecError> container(
    std::string_view image_fourcc, std::span<const std::uint8_t> image_payload,
    std::optional<std::span<const std::uint8_t>> alph, bool alpha_flag, const Extras& x, std::uint32_t width,
    std::uint32_t height) {
  std::vector<std::uint8_t> out;
  out.reserve(image_payload.size() + (alph ? alph->size() : 0) + 64);
  auto made = emit_container(image_fourcc, image_payload, alph, alpha_flag, x, width, height,
                             [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  if (!made) return std::unexpected(std::move(made.error()));
  return out;
}

// libwebp's report of its percentage done, on its own threads too; 0 asks it to give up.
int tell_watch(int percent, const WebPPicture* picture) {
  const auto* watch = static_cast<const EncodeWatch*>(picture->user_data);
  watch->reached(static_cast<float>(percent) / 100.0f);
  return watch->stopped() ? 0 : 1;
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
    return container("VP8L", std::span(file).subspan(HEADERS), std::nullopt, has_alpha(image.layout), x,
                     image.width, image.height);
  }
  if (payload % 2) file.push_back(0);
  if (file.size() - 8 > 0xfffffff6u)
    return std::unexpected(encode_error("the file would exceed the 4 GiB a RIFF file can hold"));
  std::vector<std::uint8_t> head = {'R', 'I', 'F', 'F'};
  put_le32(head, static_cast<std::uint32_t>(file.size() - 8));
  head.insert(head.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put_le32(head, static_cast<std::uint32_t>(payload));
  std::memcpy(file.data(), head.data(), HEADERS);
  return file;
}

bool lossless_layout(ChannelLayout layout) {
  return layout == ChannelLayout::Gray || layout == ChannelLayout::GrayA || layout == ChannelLayout::Rgb ||
         layout == ChannelLayout::Rgba;
}

// A lossless file's picture: libwebp's own ARGB, filled as the rows come (grey, grey and alpha, RGB
// or RGBA of 8 bits, packed on the pool as libwebp's import packs them), and coded whole at the end.
// Nothing else holds the picture: no copy of RGB made of grey, none of the rows gathered first.
class LosslessPicture {
 public:
  static std::expected<LosslessPicture, CodecError> make(std::uint32_t width, std::uint32_t height,
                                                         ChannelLayout layout) {
    LosslessPicture out(layout);
    if (!WebPPictureInit(out.picture_.get())) return std::unexpected(encode_error("encoder version mismatch"));
    out.picture_->use_argb = 1;
    out.picture_->width = static_cast<int>(width);
    out.picture_->height = static_cast<int>(height);
    // libwebp's memory is the coding's, which the save was admitted at (Unrefused).
    const base::memory_account::Unrefused admitted;
    if (!WebPPictureAlloc(out.picture_.get())) return std::unexpected(encode_error("out of memory"));
    return out;
  }

  std::uint32_t rows() const noexcept { return rows_; }

  // The next `count` rows, packed in the picture's layout.
  void add(const std::uint8_t* px, std::uint32_t count) {
    const std::size_t width = static_cast<std::size_t>(picture_->width);
    const std::size_t ch = channels(layout_);
    const std::size_t stride = static_cast<std::size_t>(picture_->argb_stride);
    std::uint32_t* const first = picture_->argb + std::size_t{rows_} * stride;
    const ChannelLayout layout = layout_;
    base::parallel_for_ranges(count, 16, [&](std::size_t a, std::size_t b) {
      for (std::size_t y = a; y < b; ++y) {
        const std::uint8_t* in = px + y * width * ch;
        std::uint32_t* out = first + y * stride;
        switch (layout) {
          case ChannelLayout::Gray:
            for (std::size_t x = 0; x < width; ++x) out[x] = 0xff000000u | in[x] * 0x010101u;
            break;
          case ChannelLayout::GrayA:
            for (std::size_t x = 0; x < width; ++x)
              out[x] = std::uint32_t{in[2 * x + 1]} << 24 | in[2 * x] * 0x010101u;
            break;
          case ChannelLayout::Rgb:
            for (std::size_t x = 0; x < width; ++x, in += 3)
              out[x] = 0xff000000u | std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
            break;
          default:
            for (std::size_t x = 0; x < width; ++x, in += 4)
              out[x] = std::uint32_t{in[3]} << 24 | std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
            break;
        }
      }
    });
    rows_ += count;
  }

  // The file, handed to `emit` as libwebp writes it; with chunks beside the image, put together
  // once the image's chunk is whole. The picture goes before the file is put together.
  std::expected<void, CodecError> code(const Extras& x, Emit emit) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) return std::unexpected(encode_error("encoder version mismatch"));
    config.lossless = 1;
    config.exact = 1;  // the colour under transparent pixels is kept: lossless means every sample
    struct Out {
      Emit* emit;
      std::vector<std::uint8_t>* file;  // where the file is put together after
    };
    std::vector<std::uint8_t> file;
    Out out{&emit, x.any() ? &file : nullptr};
    // Nothing may be thrown through libwebp: a file that cannot be held stops the coding.
    picture_->writer = [](const std::uint8_t* data, std::size_t size, const WebPPicture* picture) -> int {
      const auto* to = static_cast<const Out*>(picture->custom_ptr);
      try {
        if (to->file) {
          to->file->insert(to->file->end(), data, data + size);
        } else {
          (*to->emit)(std::span(data, size));
        }
      } catch (const std::bad_alloc&) {
        return 0;
      }
      return 1;
    };
    picture_->custom_ptr = &out;
    if (const EncodeWatch* watch = encode_watch()) {
      picture_->progress_hook = tell_watch;
      picture_->user_data = const_cast<EncodeWatch*>(watch);
    }
    // Refused a block half way, libwebp gives up the whole coding: what the save was admitted at
    // holds its blocks instead.
    const bool ok = [&] {
      const base::memory_account::Unrefused admitted;
      return WebPEncode(&config, picture_.get()) != 0;
    }();
    const WebPEncodingError err = picture_->error_code;
    const std::uint32_t width = static_cast<std::uint32_t>(picture_->width);
    const std::uint32_t height = static_cast<std::uint32_t>(picture_->height);
    picture_.reset();
    if (!ok) {
      if (err == VP8_ENC_ERROR_USER_ABORT) return std::unexpected(encode_error("cancelled"));
      if (err == VP8_ENC_ERROR_OUT_OF_MEMORY || err == VP8_ENC_ERROR_BAD_WRITE)
        return std::unexpected(encode_error("out of memory"));
      return std::unexpected(
          encode_error(err == VP8_ENC_ERROR_BAD_DIMENSION
                           ? "Invalid dimensions"
                           : fmt::format("lossless encoder error {}", static_cast<int>(err))));
    }
    if (!x.any()) return {};
    // The encoder wrote "RIFF", size, "WEBP", then one "VP8L" chunk.
    if (file.size() < 20 || std::memcmp(file.data() + 12, "VP8L", 4) != 0) {
      return std::unexpected(encode_error("unexpected lossless encoder output"));
    }
    const std::uint32_t size =
        file[16] | (file[17] << 8) | (file[18] << 16) | (std::uint32_t{file[19]} << 24);
    if (std::uint64_t{size} + 20 > file.size())
      return std::unexpected(encode_error("unexpected lossless encoder output"));
    return emit_container("VP8L", std::span(file).subspan(20, size), std::nullopt, has_alpha(layout_), x, width,
                          height, emit);
  }

 private:
  struct Free {
    void operator()(WebPPicture* p) const {
      WebPPictureFree(p);
      delete p;
    }
  };
  explicit LosslessPicture(ChannelLayout layout) : picture_(new WebPPicture{}), layout_(layout) {}

  std::unique_ptr<WebPPicture, Free> picture_;
  ChannelLayout layout_;
  std::uint32_t rows_ = 0;
};

std::expected<std::vector<std::uint8_t>, CodecError> encode_lossless(const Image& image, const Extras& x) {
  if (!lossless_layout(image.layout)) {
    return std::unexpected(encode_error(fmt::format("unsupported layout {}", debug_name(image.layout))));
  }
  if (image.width == 0 || image.height == 0 || image.width > vp8l::MAX_SIDE ||
      image.height > vp8l::MAX_SIDE) {
    return std::unexpected(encode_error("Invalid dimensions"));
  }
  // The platform encoder stops one pixel short of the format's largest side.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) return encode_largest(image, x);
  auto picture = LosslessPicture::make(image.width, image.height, image.layout);
  if (!picture) return std::unexpected(std::move(picture.error()));
  picture->add(image.pixels.data(), image.height);
  std::vector<std::uint8_t> file;
  auto coded = picture->code(x, [&](std::span<const std::uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); });
  if (!coded) return std::unexpected(std::move(coded.error()));
  return file;
}

// Y of one row of RGB or RGBA pixels.
void luma_row(const std::uint8_t* px, std::size_t ch, std::uint32_t w, std::uint8_t* y) {
  for (std::uint32_t k = 0; k < w; ++k) {
    const int r = px[k * ch], g = px[k * ch + 1], b = px[k * ch + 2];
    y[k] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  }
}

// U and V of a pair of rows (the last row twice at an odd height), from the mean of each 2 × 2 block.
void chroma_rows(const std::uint8_t* row0, const std::uint8_t* row1, std::size_t ch, std::uint32_t w,
                 std::uint8_t* u, std::uint8_t* v) {
  const std::uint32_t cw = (w + 1) / 2;
  for (std::uint32_t cx = 0; cx < cw; ++cx) {
    const std::size_t x0 = 2 * cx, x1 = std::min(2 * cx + 1, w - 1);
    const std::uint8_t* p[4] = {row0 + x0 * ch, row0 + x1 * ch, row1 + x0 * ch, row1 + x1 * ch};
    const int r = (p[0][0] + p[1][0] + p[2][0] + p[3][0] + 2) >> 2;
    const int g = (p[0][1] + p[1][1] + p[2][1] + p[3][1] + 2) >> 2;
    const int b = (p[0][2] + p[1][2] + p[2][2] + p[3][2] + 2) >> 2;
    u[cx] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v[cx] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
}

// The frame and the alpha chunk of a lossy file, built as rows arrive, so that a picture fed band by
// band is held as its planes (1.5 bytes a pixel, 2.5 with alpha) and never as RGB. Each band's rows
// are converted on the pool, straight into the planes.
class LossyPlanes {
 public:
  LossyPlanes(std::uint32_t width, std::uint32_t height, bool alpha) : ch_(alpha ? 4 : 3) {
    frame_.width = width;
    frame_.height = height;
    const std::size_t cw = (width + 1) / 2, chh = (height + 1) / 2;
    // Sized unfilled: every byte is written as its rows arrive, by the thread that converts them.
    frame_.y.resize(std::size_t{width} * height);
    frame_.u.resize(cw * chh);
    frame_.v.resize(cw * chh);
    if (alpha) {
      alph_.resize(std::size_t{width} * height + 1);
      alph_[0] = 0x00;  // no compression, no filtering, no pre-processing
    }
    base::advise_heap_growth();
  }

  std::uint32_t rows() const noexcept { return rows_; }

  // The next `count` rows of RGB or RGBA pixels.
  void add(const std::uint8_t* px, std::uint32_t count) {
    if (count == 0) return;
    const std::uint32_t w = frame_.width;
    const std::size_t row = std::size_t{w} * ch_;
    std::uint32_t y = rows_;
    std::uint32_t left = count;
    // The partner of the row kept from the band before.
    if (y % 2 == 1) {
      if (luma(px, y)) opaque_ = false;
      chroma(pending_.data(), px, y / 2);
      px += row;
      ++y;
      --left;
    }
    // Whole pairs, on the pool.
    const std::uint32_t pairs = left / 2;
    std::atomic<bool> transparent{false};
    base::parallel_for_ranges(pairs, 8, [&](std::size_t begin, std::size_t end) {
      bool seen = false;
      for (std::size_t k = begin; k < end; ++k) {
        const std::uint8_t* top = px + 2 * k * row;
        const std::uint32_t at = y + static_cast<std::uint32_t>(2 * k);
        seen = luma(top, at) || seen;
        seen = luma(top + row, at + 1) || seen;
        chroma(top, top + row, at / 2);
      }
      if (seen) transparent.store(true, std::memory_order_relaxed);
    });
    if (transparent.load(std::memory_order_relaxed)) opaque_ = false;
    px += std::size_t{2} * pairs * row;
    y += 2 * pairs;
    // A pair's top row at the band's end waits for its partner, or for the end at an odd height.
    if (left % 2 == 1) {
      if (luma(px, y)) opaque_ = false;
      if (y + 1 < frame_.height) {
        pending_.assign(px, px + row);
      } else {
        chroma(px, px, y / 2);
      }
      ++y;
    }
    rows_ = y;
  }

  vp8::Yuv420Frame& frame() noexcept { return frame_; }
  // The alpha chunk's payload, empty when every pixel is opaque.
  base::RawBytes take_alpha() {
    if (opaque_) return {};
    return std::move(alph_);
  }

 private:
  // Y (and alpha) of image row y; whether an alpha sample in it is below 255. Runs on the pool, so
  // it writes nothing but the row's own bytes.
  bool luma(const std::uint8_t* px, std::uint32_t y) {
    const std::uint32_t w = frame_.width;
    luma_row(px, ch_, w, frame_.y.data() + std::size_t{y} * w);
    if (ch_ != 4) return false;
    std::uint8_t* a = alph_.data() + 1 + std::size_t{y} * w;
    std::uint8_t all = 255;
    for (std::uint32_t k = 0; k < w; ++k) {
      a[k] = px[std::size_t{k} * 4 + 3];
      all &= a[k];
    }
    return all != 255;
  }

  void chroma(const std::uint8_t* row0, const std::uint8_t* row1, std::uint32_t cy) {
    const std::size_t cw = (frame_.width + 1) / 2;
    chroma_rows(row0, row1, ch_, frame_.width, frame_.u.data() + cy * cw, frame_.v.data() + cy * cw);
  }

  std::size_t ch_;
  vp8::Yuv420Frame frame_;
  base::RawBytes alph_;
  std::vector<std::uint8_t> pending_;
  std::uint32_t rows_ = 0;
  bool opaque_ = true;
};

// The file around a frame coded from the planes, handed to `emit` a piece at a time.
std::expected<void, CodecError> lossy_file(LossyPlanes& planes, const Extras& x,
                                           const std::expected<std::vector<std::uint8_t>, vp8::Vp8Error>& frame,
                                           Emit emit) {
  if (!frame) {
    switch (frame.error()) {
      case vp8::Vp8Error::Dimensions:
        return std::unexpected(encode_error("VP8 frames are 1 to 16383 pixels per side"));
      case vp8::Vp8Error::PlaneSizes:
        return std::unexpected(encode_error("plane sizes do not match the dimensions"));
      case vp8::Vp8Error::FirstPartitionTooLarge:
        return std::unexpected(
            encode_error("the frame's modes need more than the 524287 bytes a VP8 first partition can hold; "
                         "save a smaller image, or losslessly"));
    }
  }
  const std::uint32_t width = planes.frame().width, height = planes.frame().height;
  // The planes go before the file is written.
  planes.frame() = {};
  const base::RawBytes alph = planes.take_alpha();
  const bool alpha = !alph.empty();
  return emit_container("VP8 ", *frame, alpha ? std::optional<std::span<const std::uint8_t>>(alph) : std::nullopt,
                        alpha, x, width, height, emit);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_lossy(const Image& source, const Extras& x,
                                                                  std::uint8_t quality,
                                                                  const vp8::EncodeSettings& settings) {
  if (auto refused = lossy_side_refusal(source.width, source.height)) return std::unexpected(*refused);
  const ChannelLayout target = has_alpha(source.layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb;
  std::optional<Image> converted;
  const Image& image = source.in(target, SampleType::U8, converted);
  LossyPlanes planes(image.width, image.height, target == ChannelLayout::Rgba);
  planes.add(image.pixels.data(), image.height);
  const auto frame = vp8::encode_frame(planes.frame(), std::min<std::uint8_t>(quality, 100), settings);
  std::vector<std::uint8_t> file;
  if (frame) file.reserve(frame->size() + 64);
  auto made = lossy_file(planes, x, frame,
                         [&](std::span<const std::uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); });
  if (!made) return std::unexpected(std::move(made.error()));
  return file;
}

// Lossy files from rows that arrive band by band: only the planes are kept until the end, and each
// band's macroblock rows are coded as soon as it is in, while the road makes the next band.
class LossyBands final : public BandEncoder {
 public:
  LossyBands(const ImageHeader& header, const EncodeOptions& options, ByteSink& sink)
      : header_(header),
        shell_(header.with_pixels({})),
        extras_(prepare_extras(shell_.metadata, shell_.icc_profile, options, "image/webp")),
        sink_(sink),
        planes_(header.width, header.height, header.layout == ChannelLayout::Rgba) {
    auto coder = vp8::FrameCoder::begin(planes_.frame(), std::min<std::uint8_t>(options.webp_quality, 100));
    if (coder) {
      coder_ = std::move(*coder);
    } else {
      refused_ = coder.error();
    }
  }

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    const std::uint64_t row = header_.row_bytes();
    if (rows.size() % row != 0 || rows.size() / row > header_.height - planes_.rows())
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    try {
      planes_.add(rows.data(), static_cast<std::uint32_t>(rows.size() / row));
      if (coder_) coder_->rows_ready(planes_.rows());
    } catch (const std::bad_alloc&) {
      return std::unexpected(encode_error("out of memory"));
    }
    return {};
  }

  std::expected<void, CodecError> finish() override {
    if (planes_.rows() != header_.height)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    std::expected<std::vector<std::uint8_t>, vp8::Vp8Error> frame = std::unexpected(refused_);
    try {
      if (coder_) frame = coder_->finish();
    } catch (const std::bad_alloc&) {
      return std::unexpected(encode_error("out of memory"));
    }
    // The coder's reconstruction goes before the file is put together.
    coder_.reset();
    // The frame goes into the sink as it is, the container's few bytes around it.
    return lossy_file(planes_, extras_, frame, [&](std::span<const std::uint8_t> piece) { sink_.write(piece); });
  }

 private:
  ImageHeader header_;
  Image shell_;  // the metadata and profile the extras point into
  Extras extras_;
  ByteSink& sink_;
  LossyPlanes planes_;
  std::optional<vp8::FrameCoder> coder_;  // reads planes_
  vp8::Vp8Error refused_ = vp8::Vp8Error::Dimensions;
};

// Lossless files from rows that arrive band by band, packed into libwebp's picture as they come.
// The picture is made with the first rows, once the save that begins the encoder has been weighed.
class LosslessBands final : public BandEncoder {
 public:
  LosslessBands(const ImageHeader& header, const EncodeOptions& options, ByteSink& sink)
      : header_(header),
        shell_(header.with_pixels({})),
        extras_(prepare_extras(shell_.metadata, shell_.icc_profile, options, "image/webp")),
        sink_(sink) {}

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (!picture_) {
      auto made = LosslessPicture::make(header_.width, header_.height, header_.layout);
      if (!made) return std::unexpected(std::move(made.error()));
      picture_.emplace(std::move(*made));
    }
    const std::uint64_t row = header_.row_bytes();
    if (rows.size() % row != 0 || rows.size() / row > header_.height - picture_->rows())
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    picture_->add(rows.data(), static_cast<std::uint32_t>(rows.size() / row));
    return {};
  }

  std::expected<void, CodecError> finish() override {
    if (!picture_ || picture_->rows() != header_.height)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    return picture_->code(extras_, [&](std::span<const std::uint8_t> piece) { sink_.write(piece); });
  }

  // The file is coded from the whole picture, at the end.
  bool streams() const override { return false; }

 private:
  ImageHeader header_;
  Image shell_;  // the metadata and profile the extras point into
  Extras extras_;
  ByteSink& sink_;
  std::optional<LosslessPicture> picture_;
};

}  // namespace

bool gathers_lossless(const ImageHeader& header) {
  return header.sample == SampleType::U8 && lossless_layout(header.layout) && header.width > 0 &&
         header.height > 0 && header.width <= WEBP_MAX_DIMENSION && header.height <= WEBP_MAX_DIMENSION;
}

std::optional<CodecError> lossy_side_refusal(std::uint32_t width, std::uint32_t height) {
  if (width < 16384 && height < 16384) return std::nullopt;
  return encode_error("lossy WebP holds at most 16383 pixels per side");
}

void chunk(std::vector<std::uint8_t>& out, std::string_view fourcc, std::span<const std::uint8_t> payload) {
  out.insert(out.end(), fourcc.begin(), fourcc.end());
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_with(const Image& image, SampleType sample,
                                                                 ChannelLayout layout,
                                                                 const EncodeOptions& options,
                                                                 const vp8::EncodeSettings& settings) {
  // Grey of 8 bits goes into the lossless picture as it is, packed as the RGB made of it would be;
  // its profile, of grey, is left out as that conversion leaves it.
  if (options.webp_lossless && image.sample == SampleType::U8 && sample == SampleType::U8 &&
      ((image.layout == ChannelLayout::Gray && layout == ChannelLayout::Rgb) ||
       (image.layout == ChannelLayout::GrayA && layout == ChannelLayout::Rgba))) {
    const std::optional<std::vector<std::uint8_t>> no_profile;
    return encode_lossless(image, prepare_extras(image.metadata, no_profile, options, "image/webp"));
  }
  std::optional<Image> converted;
  const Image& img = image.in(layout, sample, converted);
  const Extras x = prepare_extras(img.metadata, img.icc_profile, options, "image/webp");
  if (options.webp_lossless) return encode_lossless(img, x);
  return encode_lossy(img, x, options.webp_quality, settings);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout,
                                                            const EncodeOptions& options) {
  return encode_with(image, sample, layout, options, {});
}

std::unique_ptr<BandEncoder> begin_encode(const ImageHeader& header, const EncodeOptions& options,
                                          ByteSink& sink) {
  if (options.webp_lossless) {
    if (!gathers_lossless(header)) return nullptr;
    return std::make_unique<LosslessBands>(header, options, sink);
  }
  if (header.sample != SampleType::U8) return nullptr;
  if (header.layout != ChannelLayout::Rgb && header.layout != ChannelLayout::Rgba) return nullptr;
  if (header.width >= 16384 || header.height >= 16384) return nullptr;
  try {
    return std::make_unique<LossyBands>(header, options, sink);
  } catch (const std::bad_alloc&) {
    // No room for the planes: the whole-image road gives its memory error.
    return nullptr;
  }
}

}  // namespace ostrel::codecs::webp
