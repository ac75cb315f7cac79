// GIF through giflib, frame by frame: the logical screen starts transparent, each frame is drawn in
// its rectangle with its transparent index, and its disposal applies before the next frame.

#include <algorithm>
#include <fmt/format.h>
#include <gif_lib.h>

#include <cstring>

#include "ostrel/base/number_format.hpp"
#include "ostrel/codecs/band.hpp"
#include "via/via_image.hpp"

namespace ostrel::codecs {

namespace via_image {
namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_fn(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), s->bytes.size() - s->pos);
  if (take > 0) std::memcpy(out, s->bytes.data() + s->pos, take);
  s->pos += take;
  return static_cast<int>(take);
}

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return decoding(text ? text : "GIF decoding error");
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int error = 0;
    DGifCloseFile(g, &error);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

}  // namespace

// An LZW code of w bits stands for fewer than 2^w pixels, so no code gives more than 4096 pixels
// for its 12 bits: a frame past 4096 / 12 pixels for every bit that follows its descriptor runs out
// of data before its last row, in the words giflib then gives.
Result<void> gif_data_holds_first_frame(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return {};
  std::size_t pos = 13;
  if (b[10] & 0x80) pos += 3u << ((b[10] & 7) + 1);
  while (pos < b.size()) {
    if (b[pos] == 0x21) {  // an extension: its label, then sub-blocks to a zero length
      pos += 2;
      while (pos < b.size() && b[pos] != 0) pos += std::size_t{b[pos]} + 1;
      ++pos;
      continue;
    }
    if (b[pos] != 0x2C || b.size() - pos < 10) return {};
    const std::uint64_t w = b[pos + 5] | (b[pos + 6] << 8), h = b[pos + 7] | (b[pos + 8] << 8);
    const std::uint64_t after = b.size() - pos - 10;
    if (w * h * 3 > after * 8192) return std::unexpected(gif_error(D_GIF_ERR_EOF_TOO_SOON));
    return {};
  }
  return {};
}

namespace {

// Walks the file one frame at a time, composing each onto the screen.
class Animator {
 public:
  static Result<Animator> open(std::span<const std::uint8_t> bytes) {
    Animator a;
    a.source_ = std::make_unique<Source>(Source{bytes, 0});
    int error = 0;
    GifFileType* g = DGifOpen(a.source_.get(), read_fn, &error);
    if (!g) return std::unexpected(gif_error(error));
    a.gif_.reset(g);
    return a;
  }

  std::span<const std::uint8_t> bytes() const { return source_->bytes; }
  std::uint32_t width() const { return static_cast<std::uint32_t>(gif_->SWidth); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(gif_->SHeight); }

  // Composes the next frame into `canvas` (width × height × 4, kept between calls); false at the
  // end of the file.
  Result<bool> next(std::span<std::uint8_t> canvas, std::uint32_t* delay_cs, std::uint64_t max_alloc) {
    apply_disposal(canvas);
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    auto found = seek_image(gcb, max_alloc);
    if (!found || !*found) return found;
    const GifImageDesc& d = gif_->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
    try {
      indices_.assign(static_cast<std::size_t>(d.Width), 0);
      if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved_.assign(canvas.begin(), canvas.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error{Error::Kind::MemoryLimit, {}});
    }
    for (const int y : row_order(d)) {
      if (DGifGetLine(gif_.get(), indices_.data(), d.Width) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
      draw_row(canvas, map, d.Left, d.Top + y, gcb.TransparentColor);
    }
    disposal_ = gcb.DisposalMode;
    rect_ = {d.Left, d.Top, d.Width, d.Height};
    *delay_cs = static_cast<std::uint32_t>(gcb.DelayTime);
    return true;
  }

  // The first frame alone, as it lands on the empty screen: its rows in the frame's own width, in
  // room that grows with the rows the file really holds rather than with the rectangle it declares.
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // height rows of width × 4 bytes, top first
  };
  Result<Frame> first_frame(std::uint64_t max_alloc) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    auto found = seek_image(gcb, max_alloc);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(decoding("no image in the GIF file"));
    const GifImageDesc& d = gif_->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
    Frame frame{d.Left, d.Top, d.Width, d.Height, {}};
    const std::size_t row_bytes = std::size_t(d.Width) * 4;
    std::vector<int> rows;
    try {
      indices_.assign(static_cast<std::size_t>(d.Width), 0);
      for (const int y : row_order(d)) {
        if (DGifGetLine(gif_.get(), indices_.data(), d.Width) == GIF_ERROR)
          return std::unexpected(gif_error(gif_->Error));
        const std::size_t at = frame.rgba.size();
        frame.rgba.resize(at + row_bytes);
        for (int x = 0; x < d.Width; ++x) {
          const int index = indices_[static_cast<std::size_t>(x)];
          if (index == gcb.TransparentColor) continue;
          std::uint8_t* px = frame.rgba.data() + at + std::size_t(x) * 4;
          if (map && index < map->ColorCount)
            px[0] = map->Colors[index].Red, px[1] = map->Colors[index].Green, px[2] = map->Colors[index].Blue;
          px[3] = 255;
        }
        rows.push_back(y);
      }
      if (d.Interlace) {
        // Rows came pass by pass; put them top to bottom.
        std::vector<std::uint8_t> ordered(frame.rgba.size());
        for (std::size_t k = 0; k < rows.size(); ++k)
          std::memcpy(ordered.data() + std::size_t(rows[k]) * row_bytes, frame.rgba.data() + k * row_bytes, row_bytes);
        frame.rgba = std::move(ordered);
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error{Error::Kind::MemoryLimit, {}});
    }
    return frame;
  }

 private:
  Animator() = default;

  // Reads records up to the next image descriptor, taking its graphics control on the way; false
  // at the end of the file.
  Result<bool> seek_image(GraphicsControlBlock& gcb, std::uint64_t max_alloc) {
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
      if (type == TERMINATE_RECORD_TYPE) return false;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif_.get(), &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        while (ext) {
          if (DGifGetExtensionNext(gif_.get(), &ext) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
        }
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) return std::unexpected(decoding("unknown GIF block"));
      if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) return std::unexpected(gif_error(gif_->Error));
      // giflib keeps a record of every frame read; only the current one is needed.
      GifFreeSavedImages(gif_.get());
      gif_->ImageCount = 0;
      const GifImageDesc& d = gif_->Image;
      if (d.Width <= 0 || d.Height <= 0) return std::unexpected(decoding("empty GIF frame"));
      const std::uint64_t frame_pixels = std::uint64_t(d.Width) * std::uint64_t(d.Height);
      if (frame_pixels > max_alloc) return std::unexpected(Error{Error::Kind::MemoryLimit, {}});
      return true;
    }
  }

  // The frame's rows in the order the file stores them.
  static std::vector<int> row_order(const GifImageDesc& d) {
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(d.Height));
    static constexpr int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p)
      for (int y = d.Interlace ? offsets[p] : 0; y < d.Height; y += d.Interlace ? steps[p] : 1) order.push_back(y);
    return order;
  }

  void draw_row(std::span<std::uint8_t> canvas, const ColorMapObject* map, int left, int y, int transparent) {
    if (y < 0 || y >= gif_->SHeight) return;
    const int w = static_cast<int>(indices_.size());
    for (int x = 0; x < w; ++x) {
      const int cx = left + x;
      if (cx < 0 || cx >= gif_->SWidth) continue;
      const int index = indices_[x];
      if (index == transparent) continue;
      std::uint8_t* px = canvas.data() + (std::size_t(y) * gif_->SWidth + cx) * 4;
      if (map && index < map->ColorCount) {
        px[0] = map->Colors[index].Red, px[1] = map->Colors[index].Green, px[2] = map->Colors[index].Blue;
      } else {
        px[0] = px[1] = px[2] = 0;
      }
      px[3] = 255;
    }
  }

  void apply_disposal(std::span<std::uint8_t> canvas) {
    if (disposal_ == DISPOSE_BACKGROUND) {
      for (int y = std::max(rect_[1], 0); y < std::min(rect_[1] + rect_[3], gif_->SHeight); ++y)
        for (int x = std::max(rect_[0], 0); x < std::min(rect_[0] + rect_[2], gif_->SWidth); ++x)
          std::memset(canvas.data() + (std::size_t(y) * gif_->SWidth + x) * 4, 0, 4);
    } else if (disposal_ == DISPOSE_PREVIOUS && saved_.size() == canvas.size()) {
      std::copy(saved_.begin(), saved_.end(), canvas.begin());
    }
    disposal_ = DISPOSAL_UNSPECIFIED;
  }

  std::unique_ptr<Source> source_;
  GifPtr gif_;
  std::vector<GifPixelType> indices_;
  std::vector<std::uint8_t> saved_;
  int disposal_ = DISPOSAL_UNSPECIFIED;
  std::array<int, 4> rect_{};
};

class GifDecoder final : public Decoder {
 public:
  explicit GifDecoder(Animator a) : a_(std::move(a)) {}
  std::uint32_t width() const override { return a_.width(); }
  std::uint32_t height() const override { return a_.height(); }
  ColorType color_type() const override { return ColorType::Rgba8; }
  Result<void> data_holds_picture() const override { return gif_data_holds_first_frame(a_.bytes()); }
  Result<void> read_image(std::span<std::uint8_t> out) override {
    std::uint32_t delay = 0;
    auto got = a_.next(out, &delay, limits_.max_alloc);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(decoding("no image in the GIF file"));
    return {};
  }

 private:
  Animator a_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_gif(std::span<const std::uint8_t> bytes) {
  auto a = Animator::open(bytes);
  if (!a) return std::unexpected(a.error());
  return std::make_unique<GifDecoder>(std::move(*a));
}

namespace {

// The first frame on the logical screen, a band of rows at a time: rows the frame does not reach
// are transparent, so a screen declared by a few bytes costs the frame, not the screen.
class GifBands final : public BandDecoder {
 public:
  GifBands(std::uint32_t width, std::uint32_t height, Animator::Frame frame, const GifScan& scan)
      : frame_(std::move(frame)) {
    header_.width = width;
    header_.height = height;
    header_.layout = ChannelLayout::Rgba;
    header_.sample = SampleType::U8;
    attach(scan, header_.icc_profile, header_.metadata, warnings_);
  }
  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    const std::size_t row_bytes = std::size_t(header_.width) * 4;
    std::memset(out.data(), 0, out.size());
    const int x0 = std::max(frame_.left, 0), x1 = std::min<int>(frame_.left + frame_.width, static_cast<int>(header_.width));
    for (std::size_t r = 0; r < out.size() / row_bytes; ++r, ++y_) {
      const std::int64_t fy = std::int64_t(y_) - frame_.top;
      if (fy < 0 || fy >= frame_.height || x0 >= x1) continue;
      const std::uint8_t* src = frame_.rgba.data() + (std::size_t(fy) * std::size_t(frame_.width) + std::size_t(x0 - frame_.left)) * 4;
      std::memcpy(out.data() + r * row_bytes + std::size_t(x0) * 4, src, std::size_t(x1 - x0) * 4);
    }
    return {};
  }

 private:
  Animator::Frame frame_;
  std::uint32_t y_ = 0;
};

}  // namespace

std::unique_ptr<BandDecoder> open_gif_bands(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto a = Animator::open(bytes);
  if (!a) return nullptr;
  const std::uint32_t w = a->width(), h = a->height();
  if (w == 0 || h == 0 || w > limits.max_width || h > limits.max_height) return nullptr;
  if (!gif_data_holds_first_frame(bytes)) return nullptr;
  auto frame = a->first_frame(limits.max_alloc);
  // Whatever the frame's trouble, the whole decode reports it as it always does.
  if (!frame) return nullptr;
  auto bands = std::make_unique<GifBands>(w, h, std::move(*frame), scan_gif(bytes));
  return bands;
}

}  // namespace via_image

std::expected<std::vector<AnimationFrame>, CodecError> decode_gif_frames(std::span<const std::uint8_t> bytes,
                                                                         const Limits& limits) {
  using namespace via_image;
  using base::format_number;
  auto a = Animator::open(bytes);
  if (!a) return std::unexpected(map_err(Format::Gif, a.error()));
  const std::uint32_t w = a->width(), h = a->height();
  if (w > limits.max_width || h > limits.max_height) return std::unexpected(CodecError::limit("Image size exceeds limit"));
  if (auto ok = limits.check_bytes(w, h, 4); !ok) return std::unexpected(ok.error());
  if (auto ok = gif_data_holds_first_frame(bytes); !ok) return std::unexpected(map_err(Format::Gif, ok.error()));
  const std::uint64_t frame_bytes = std::uint64_t{w} * h * 4;
  auto canvas = alloc_zeroed(frame_bytes);
  if (!canvas) return std::unexpected(std::move(canvas.error()));
  std::vector<AnimationFrame> frames;
  for (std::uint64_t n = 0;; ++n) {
    std::uint32_t delay_cs = 0;
    auto got = a->next(*canvas, &delay_cs, limits.max_alloc);
    if (!got) {
      if (frames.empty()) return std::unexpected(map_err(Format::Gif, got.error()));
      frames.front().image.warnings.emplace_back(DecodeWarning::Truncated{Format::Gif});
      return frames;
    }
    if (!*got) break;
    if (n == MAX_GIF_FRAMES)
      return std::unexpected(CodecError::limit(fmt::format("more than {} frames", format_number(MAX_GIF_FRAMES))));
    if ((n + 1) * frame_bytes > limits.max_alloc)
      return std::unexpected(CodecError::limit(fmt::format("{} frames of {}x{} exceed max_alloc {}", format_number(n + 1),
                                                           format_number(w), format_number(h),
                                                           format_number(limits.max_alloc))));
    auto image = Image::from_raw(w, h, ChannelLayout::Rgba, SampleType::U8, *canvas);
    if (!image) return std::unexpected(std::move(image.error()));
    frames.push_back({std::move(*image), delay_cs * 10});
  }
  if (frames.empty()) return std::unexpected(CodecError::malformed(Format::Gif, "no image in the GIF file"));
  return frames;
}

}  // namespace ostrel::codecs
