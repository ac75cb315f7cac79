// TGA, ICO, QOI and Radiance HDR readers behind the generic interface.

#include <algorithm>
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "png/png.hpp"
#include "via/bmp.hpp"
#include "via/via_image.hpp"

namespace ostrel::codecs::via_image {

namespace {

// Reads pictures from bytes already in memory for four small formats, with one decoder for each. A
// static open checks the header, stores the size and layout it finds, and returns a decoder or an
// error. After that, width, height and color_type answer from those fields, and read_image walks
// the pixel data into the caller's buffer. The decoders keep spans over the input instead of
// copying it, so the input bytes must outlive them. The buffer must be exactly width times height
// times the bytes per pixel of color_type, because the pixel loops write by position without
// comparing against its length. Read positions are local to read_image, so a second call starts
// again from the first pixel.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Like le16 and be32, this does no bounds check: the caller must already know that the bytes from
// at onwards exist.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, since a byte promotes to int and a value
  // of 128 or more shifted by 24 would not fit there.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// ---- TGA -----------------------------------------------------------------------------------------

class TgaDecoder final : public Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> open(std::span<const std::uint8_t> b) {
    if (b.size() < 18) return std::unexpected(decoding("truncated TGA header"));
    auto d = std::make_unique<TgaDecoder>();
    d->b_ = b;
    const std::uint8_t id_len = b[0], map_type = b[1];
    d->type_ = b[2];
    const std::uint16_t map_first = le16(b, 3), map_len = le16(b, 5);
    const std::uint8_t map_bits = b[7];
    d->w_ = le16(b, 12), d->h_ = le16(b, 14);
    d->depth_ = b[16];
    const std::uint8_t desc = b[17];
    // alpha_bits_ has to be set before the colour map is read below, because colour() consults it
    // for 16-bit entries.
    d->alpha_bits_ = desc & 15;
    d->right_to_left_ = desc & 0x10;
    d->top_down_ = desc & 0x20;
    // The run-length types are the plain ones plus 8, so the low three bits give the kind: 2 and
    // 10 both yield 2, true colour. Higher values such as 17 would also pass this mask, which is
    // why anything above 11 is refused separately.
    const std::uint8_t base = d->type_ & 7;
    if (base != 1 && base != 2 && base != 3) return std::unexpected(unsupported(fmt::format("TGA image type {}", d->type_)));
    if (d->type_ > 11) return std::unexpected(unsupported(fmt::format("TGA image type {}", d->type_)));
    if (d->w_ == 0 || d->h_ == 0) return std::unexpected(decoding("TGA image has no pixels"));
    std::size_t at = 18 + std::size_t{id_len};
    if (at > b.size()) return std::unexpected(decoding("truncated TGA image ID"));
    if (map_type == 1) {
      // Rounds up to whole bytes, so a 15-bit entry takes 2 bytes just like a 16-bit one.
      const unsigned entry = (map_bits + 7) / 8;
      if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32)
        return std::unexpected(decoding(fmt::format("TGA colour map entry of {} bits", map_bits)));
      const std::size_t bytes = std::size_t{map_len} * entry;
      if (b.size() < at + bytes) return std::unexpected(decoding("truncated TGA colour map"));
      d->map_first_ = map_first;
      d->map_bits_ = map_bits;
      // Entries are converted to RGBA once here, so decoding an indexed pixel is only a lookup.
      // no_alpha_ is still false at this point; if it is set later, color_type() becomes Rgb8 and
      // the alpha stored in the map is never copied out.
      for (std::size_t i = 0; i < map_len; ++i) d->map_.push_back(d->colour(b.data() + at + i * entry, map_bits));
      // The map is skipped even when the pixels are true colour or grey and make no use of it;
      // otherwise its bytes would be read as pixels.
      at += bytes;
    } else if (map_type != 0) {
      return std::unexpected(decoding("invalid TGA colour map type"));
    }
    // Each kind accepts only the depths that read_image can unpack. This also keeps px_bytes at 1
    // or more there, so the divisions by it are sound.
    if (base == 1) {
      if (map_type != 1 || (d->depth_ != 8 && d->depth_ != 16))
        return std::unexpected(decoding("colour-mapped TGA needs a colour map and 8-bit indices"));
    } else if (base == 2) {
      if (d->depth_ != 15 && d->depth_ != 16 && d->depth_ != 24 && d->depth_ != 32)
        return std::unexpected(decoding(fmt::format("TGA true colour of {} bits", d->depth_)));
    } else if (d->depth_ != 8 && d->depth_ != 16) {
      return std::unexpected(decoding(fmt::format("TGA grey of {} bits", d->depth_)));
    }
    d->data_at_ = at;
    d->no_alpha_ = d->says_no_alpha(b);
    return d;
  }

  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  // The most pixels the bytes after the header can give: one for each pixel's bytes uncoded, 128
  // for each run packet of a head byte and one pixel.
  Result<void> data_holds_picture() const override {
    // The subtraction cannot wrap, since open() checked that the image ID and colour map end
    // inside the file.
    const std::uint64_t px_bytes = (depth_ + 7u) / 8u, data = b_.size() - data_at_;
    // With 24-bit pixels a run packet takes 4 bytes, so 400 bytes of coded data can give at most
    // 100 * 128 = 12800 pixels, while uncoded they give 133.
    const std::uint64_t most = type_ >= 9 ? data / (1 + px_bytes) * 128 : data / px_bytes;
    if (std::uint64_t{w_} * h_ > most) return std::unexpected(decoding("TGA pixel data is truncated"));
    return {};
  }
  ColorType color_type() const override {
    const std::uint8_t base = type_ & 7;
    if (base == 3) return depth_ == 16 && !no_alpha_ ? ColorType::La8 : ColorType::L8;
    // For indexed images the depth that matters is that of the map entries, not of the indices.
    const unsigned bits = base == 1 ? map_bits_ : depth_;
    // 32-bit pixels count as having alpha even if the descriptor declares no alpha bits, whereas
    // 16-bit pixels need a declared alpha bit. read_image copies as many bytes as this choice
    // implies, so the two must stay in step.
    if (!no_alpha_ && (bits == 32 || (bits == 16 && alpha_bits_ > 0))) return ColorType::Rgba8;
    return ColorType::Rgb8;
  }
  Result<void> read_image(std::span<std::uint8_t> out) override {
    const unsigned px_bytes = (depth_ + 7) / 8;
    const std::uint32_t out_bpp = bytes_per_pixel(color_type());
    const std::uint64_t total = std::uint64_t{w_} * h_;
    const bool rle = type_ >= 9;
    std::size_t p = data_at_;
    std::uint64_t i = 0;
    // Places one stored pixel. i counts pixels in file order and the descriptor flags turn it into
    // an output position: in a 4 by 3 image stored bottom-up and left to right, pixel 0 lands at x
    // 0, y 2, and pixel 5 at x 1, y 1. The caller must have checked that px_bytes bytes are
    // readable at src.
    auto emit = [&](const std::uint8_t* src) -> Result<void> {
      const std::uint64_t sx = i % w_, sy = i / w_;
      const std::uint64_t x = right_to_left_ ? w_ - 1 - sx : sx;
      const std::uint64_t y = top_down_ ? sy : h_ - 1 - sy;
      std::uint8_t* o = out.data() + (y * w_ + x) * out_bpp;
      const std::uint8_t base = type_ & 7;
      if (base == 3) {
        o[0] = src[0];
        if (out_bpp == 2) o[1] = src[1];
      } else {
        std::array<std::uint8_t, 4> c;
        if (base == 1) {
          const unsigned index = depth_ == 16 ? le16({src, 2}, 0) : src[0];
          // The map may start at an index above zero. The lower bound is tested first so that the
          // subtraction cannot wrap; with map_first_ 16 and 4 entries, only indices 16 to 19 are
          // valid.
          if (index < map_first_ || index - map_first_ >= map_.size())
            return std::unexpected(decoding("TGA colour index outside the colour map"));
          c = map_[index - map_first_];
        } else {
          c = colour(src, depth_);
        }
        // With three output bytes per pixel this drops the alpha byte.
        std::memcpy(o, c.data(), out_bpp);
      }
      ++i;
      return {};
    };
    while (i < total) {
      if (!rle) {
        if (b_.size() - p < px_bytes) return std::unexpected(decoding("TGA pixel data is truncated"));
        if (auto ok = emit(b_.data() + p); !ok) return ok;
        p += px_bytes;
        continue;
      }
      if (p >= b_.size()) return std::unexpected(decoding("TGA pixel data is truncated"));
      const std::uint8_t head = b_[p++];
      // The low seven bits hold the count less one, so a packet covers 1 to 128 pixels.
      const unsigned n = (head & 0x7F) + 1u;
      if (head & 0x80) {
        if (b_.size() - p < px_bytes) return std::unexpected(decoding("TGA pixel data is truncated"));
        // The same source pixel is emitted n times. Packets may cross row ends because i runs over
        // the whole picture, and whatever goes past the last pixel is dropped.
        for (unsigned k = 0; k < n && i < total; ++k)
          if (auto ok = emit(b_.data() + p); !ok) return ok;
        p += px_bytes;
      } else {
        // Dividing the bytes left compares in whole pixels. The packet must be present in full,
        // even if the picture needs only its first few pixels.
        if ((b_.size() - p) / px_bytes < n) return std::unexpected(decoding("TGA pixel data is truncated"));
        for (unsigned k = 0; k < n && i < total; ++k)
          if (auto ok = emit(b_.data() + p + k * px_bytes); !ok) return ok;
        p += std::size_t{n} * px_bytes;
      }
    }
    return {};
  }

 private:
  // Turns one stored pixel or map entry into RGBA. Bytes are stored blue first; 15 and 16-bit
  // values hold five bits each of red, green and blue from bit 14 downwards, with bit 15 as a
  // one-bit alpha when that is in use.
  std::array<std::uint8_t, 4> colour(const std::uint8_t* s, unsigned bits) const {
    if (bits == 15 || bits == 16) {
      const unsigned v = s[0] | (s[1] << 8);
      // Repeats the top bits in the low ones so the full range is reached: 31 becomes 248 | 7 =
      // 255 and 16 becomes 128 | 4 = 132.
      auto x5 = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
      return {x5((v >> 10) & 31), x5((v >> 5) & 31), x5(v & 31),
              static_cast<std::uint8_t>(bits == 16 && alpha_bits_ > 0 && !no_alpha_ ? ((v & 0x8000) ? 255 : 0) : 255)};
    }
    if (bits == 24) return {s[2], s[1], s[0], 255};
    return {s[2], s[1], s[0], no_alpha_ ? std::uint8_t{255} : s[3]};
  }

  // Whether a TGA 2.0 extension area says the alpha bits hold no alpha: undefined data to ignore (1)
  // or to keep (2). The pixels then hold an opaque colour, as TrueVision's own files of 16 and 32 bits
  // do. "No alpha data" (0) is what an area whose writer filled in nothing says, beside real alpha
  // too: the pixels decide there.
  static bool says_no_alpha(std::span<const std::uint8_t> b) {
    static constexpr char XFILE[] = "TRUEVISION-XFILE.";  // with its zero: the footer's last 18 bytes
    if (b.size() < 18 + 26 || std::memcmp(b.data() + b.size() - 18, XFILE, 18) != 0) return false;
    // The footer is 26 bytes and opens with the offset of the extension area, counted from the
    // start of the file.
    const std::uint32_t extension = le32(b, b.size() - 26);
    constexpr std::size_t ATTRIBUTES_AT = 494;
    // The area must begin after the header, and the attribute byte must lie before the footer. The
    // area's own size, in its first two bytes, must also reach that byte, so at least 495. The
    // size is read last because the earlier tests prove that those bytes exist.
    if (extension < 18 || extension > b.size() - 26 || b.size() - 26 - extension <= ATTRIBUTES_AT ||
        le16(b, extension) < ATTRIBUTES_AT + 1)
      return false;
    const std::uint8_t attributes = b[extension + ATTRIBUTES_AT];
    return attributes == 1 || attributes == 2;
  }

  std::span<const std::uint8_t> b_;
  std::uint8_t type_ = 0, depth_ = 0, alpha_bits_ = 0, map_bits_ = 0;
  bool right_to_left_ = false, top_down_ = false, no_alpha_ = false;
  std::uint32_t w_ = 0, h_ = 0;
  std::uint16_t map_first_ = 0;
  std::vector<std::array<std::uint8_t, 4>> map_;
  std::size_t data_at_ = 0;
};

// ---- ICO -----------------------------------------------------------------------------------------

class IcoDecoder final : public Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> open(std::span<const std::uint8_t> b) {
    if (b.size() < 6 || le16(b, 0) != 0 || (le16(b, 2) != 1 && le16(b, 2) != 2))
      return std::unexpected(decoding("not an ICO file"));
    const std::uint16_t count = le16(b, 4);
    if (count == 0) return std::unexpected(decoding("ICO file without images"));
    // All directory entries of 16 bytes are checked at once, so the loop below can index them
    // freely.
    if (b.size() < 6 + 16u * count) return std::unexpected(decoding("truncated ICO directory"));
    // The largest image, then the deepest.
    std::size_t best = 0;
    std::uint64_t best_area = 0;
    unsigned best_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t e = 6 + 16 * i;
      // A stored 0 stands for 256, since one byte cannot hold that size. These sizes only choose
      // an entry; the reported width and height come from the image data itself.
      const std::uint64_t w = b[e] ? b[e] : 256, h = b[e + 1] ? b[e + 1] : 256;
      const unsigned bits = le16(b, e + 6);
      // On a full tie the earlier entry stays. Of two 32 by 32 entries with 8 and 32 bits, the
      // second wins.
      if (w * h > best_area || (w * h == best_area && bits > best_bits)) best = i, best_area = w * h, best_bits = bits;
    }
    const std::size_t e = 6 + 16 * best;
    const std::uint32_t size = le32(b, e + 8), offset = le32(b, e + 12);
    // offset is tested first so that b.size() - offset cannot wrap, and the sum of two 32-bit
    // values is never formed.
    if (offset > b.size() || size > b.size() - offset) return std::unexpected(decoding("ICO image lies past the end of the file"));
    auto d = std::make_unique<IcoDecoder>();
    d->data_ = b.subspan(offset, size);
    static constexpr std::uint8_t SIG[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    if (d->data_.size() >= 8 && std::memcmp(d->data_.data(), SIG, 8) == 0) {
      if (d->data_.size() < 24) return std::unexpected(decoding("truncated PNG in ICO"));
      d->png_ = true;
      // A PNG holds an 8-byte signature, then the length and name of its first chunk, so width
      // sits at byte 16 and height at 20. The 24-byte check above covers both reads.
      d->w_ = be32(d->data_, 16), d->h_ = be32(d->data_, 20);
      if (d->w_ == 0 || d->h_ == 0) return std::unexpected(decoding("PNG in ICO has no pixels"));
      return d;
    }
    auto dib = parse_dib(d->data_, 0, std::nullopt, true);
    if (!dib) return std::unexpected(dib.error());
    d->dib_ = std::move(*dib);
    d->w_ = d->dib_.width, d->h_ = d->dib_.height;
    return d;
  }

  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  ColorType color_type() const override { return ColorType::Rgba8; }
  Result<void> read_image(std::span<std::uint8_t> out) override {
    if (png_) {
      Limits limits;
      // Passes this decoder's limits on to the nested PNG decode, so an embedded picture is held
      // to the same bounds.
      limits.max_width = limits_.max_width, limits.max_height = limits_.max_height, limits.max_alloc = limits_.max_alloc;
      auto image = png::decode(data_, limits);
      if (!image) return std::unexpected(decoding(image.error().message()));
      // The output buffer was sized from the header fields read in open(), so a decoded picture of
      // another size must not reach the copy below.
      if (image->width != w_ || image->height != h_)
        return std::unexpected(decoding("PNG in ICO does not match its header"));
      const Image rgba = image->convert(ChannelLayout::Rgba, SampleType::U8);
      std::memcpy(out.data(), rgba.pixels.data(), out.size());
      return {};
    }
    Dib dib = dib_;
    dib.rle = false;
    if (auto ok = decode_dib(data_, dib_, out, 4); !ok) return ok;
    if (dib_.bit_count == 32 && !dib_.alpha) {
      // 32-bit icons keep alpha in the fourth byte whatever the header says.
      const std::uint64_t stride = std::uint64_t{w_} * 4;
      for (std::uint64_t y = 0; y < h_; ++y)
        for (std::uint64_t x = 0; x < w_; ++x)
          out[(y * w_ + x) * 4 + 3] = data_[dib_.pixels_at + (h_ - 1 - y) * stride + 4 * x + 3];
    }
    // The AND mask follows the pixels: one bit per pixel, rows padded to 32 bits, bottom-up.
    const std::uint64_t stride = (std::uint64_t{w_} * dib_.bit_count + 31) / 32 * 4;
    const std::uint64_t mask_at = dib_.pixels_at + stride * h_;
    const std::uint64_t mask_stride = (std::uint64_t{w_} + 31) / 32 * 4;
    // mask_at is compared first so that the subtraction cannot wrap. A mask that does not fit in
    // the data is ignored, and the pixels keep the alpha they already have.
    const bool has_mask = mask_at <= data_.size() && mask_stride * h_ <= data_.size() - mask_at;
    if (has_mask && !(dib_.bit_count == 32)) {
      for (std::uint64_t y = 0; y < h_; ++y)
        for (std::uint64_t x = 0; x < w_; ++x) {
          const std::uint8_t byte = data_[mask_at + (h_ - 1 - y) * mask_stride + x / 8];
          // A set bit marks a transparent pixel, with the leftmost pixel in the highest bit. Only
          // alpha is cleared, so the colour below stays, and a clear bit changes nothing.
          if (byte & (0x80 >> (x % 8))) out[(y * w_ + x) * 4 + 3] = 0;
        }
    }
    return {};
  }

 private:
  std::span<const std::uint8_t> data_;
  bool png_ = false;
  Dib dib_;
  std::uint32_t w_ = 0, h_ = 0;
};

// ---- QOI -----------------------------------------------------------------------------------------

class QoiDecoder final : public Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> open(std::span<const std::uint8_t> b) {
    if (b.size() < 14 || std::memcmp(b.data(), "qoif", 4) != 0) return std::unexpected(decoding("not a QOI file"));
    auto d = std::make_unique<QoiDecoder>();
    d->b_ = b;
    d->w_ = be32(b, 4), d->h_ = be32(b, 8);
    d->channels_ = b[12];
    if (d->channels_ != 3 && d->channels_ != 4)
      return std::unexpected(decoding(fmt::format("QOI channel count {}", d->channels_)));
    if (b[13] > 1) return std::unexpected(decoding(fmt::format("QOI colour space {}", b[13])));
    if (d->w_ == 0 || d->h_ == 0) return std::unexpected(decoding("QOI image has no pixels"));
    return d;
  }
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  // A run op gives at most 62 pixels from its one byte.
  Result<void> data_holds_picture() const override {
    // open() made sure of the 14 header bytes, so the subtraction cannot wrap. A file with nothing
    // after its header allows 0 pixels and fails here, as its size is at least 1 by 1.
    if (std::uint64_t{w_} * h_ > (b_.size() - 14) * std::uint64_t{62})
      return std::unexpected(decoding("QOI data is truncated"));
    return {};
  }
  ColorType color_type() const override { return channels_ == 4 ? ColorType::Rgba8 : ColorType::Rgb8; }
  Result<void> read_image(std::span<std::uint8_t> out) override {
    // Both starting values belong to the format: the table of recent pixels is all zero and the
    // previous pixel is opaque black. A decoder that started otherwise would get the first index,
    // difference or run op wrong.
    std::array<std::array<std::uint8_t, 4>, 64> index{};
    std::array<std::uint8_t, 4> px{0, 0, 0, 255};
    const std::uint64_t total = std::uint64_t{w_} * h_;
    std::size_t p = 14;
    const std::size_t end = b_.size();
    std::uint8_t* o = out.data();
    for (std::uint64_t i = 0; i < total;) {
      if (p >= end) return std::unexpected(decoding("QOI data is truncated"));
      const std::uint8_t op = b_[p++];
      unsigned run = 1;
      // The two full-byte ops are tested before the two-bit tags. Their top bits are also 11, so
      // they would otherwise be taken for runs of 63 and 64 pixels.
      if (op == 0xFE) {
        if (end - p < 3) return std::unexpected(decoding("QOI data is truncated"));
        px[0] = b_[p], px[1] = b_[p + 1], px[2] = b_[p + 2];
        p += 3;
      } else if (op == 0xFF) {
        if (end - p < 4) return std::unexpected(decoding("QOI data is truncated"));
        px = {b_[p], b_[p + 1], b_[p + 2], b_[p + 3]};
        p += 4;
      } else if ((op >> 6) == 0) {
        px = index[op];
      } else if ((op >> 6) == 1) {
        // Each difference is stored with 2 added: op 0x79 changes red by +1, green by 0 and blue
        // by -1. The cast back to a byte makes the sum wrap, so 255 + 1 gives 0, as the format
        // wants.
        px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
      } else if ((op >> 6) == 2) {
        if (p >= end) return std::unexpected(decoding("QOI data is truncated"));
        // Green carries the main change, and red and blue are stored relative to it. Op 0xA5
        // followed by 0xA7 gives green +5, red 5 - 8 + 10 = +7 and blue 5 - 8 + 7 = +4.
        const int dg = (op & 63) - 32;
        const std::uint8_t next = b_[p++];
        px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + (next >> 4));
        px[1] = static_cast<std::uint8_t>(px[1] + dg);
        px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (next & 15));
      } else {
        run = (op & 63) + 1u;
      }
      // Runs after every op, runs included, so a file that opens with a run puts opaque black into
      // slot 255 * 11 % 64 = 53. Alpha takes part in the hash even when the output has only three
      // channels.
      index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
      // A run that goes past the last pixel is cut off there, so o never leaves the picture.
      for (unsigned k = 0; k < run && i < total; ++k, ++i, o += channels_) std::memcpy(o, px.data(), channels_);
    }
    return {};
  }

 private:
  std::span<const std::uint8_t> b_;
  std::uint32_t w_ = 0, h_ = 0;
  std::uint8_t channels_ = 0;
};

// ---- Radiance HDR --------------------------------------------------------------------------------

class HdrDecoder final : public Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> open(std::span<const std::uint8_t> b) {
    auto d = std::make_unique<HdrDecoder>();
    d->b_ = b;
    std::size_t p = 0;
    // Returns the next header line without its newline and moves p past it. It yields nothing when
    // the data ends before a newline, or when a line runs beyond about 4096 characters, which
    // stops a long scan through data that is not a header.
    auto line = [&]() -> std::optional<std::string_view> {
      const std::size_t start = p;
      while (p < b.size() && b[p] != '\n') {
        if (p - start > 4096) return std::nullopt;
        ++p;
      }
      if (p >= b.size()) return std::nullopt;
      return std::string_view(reinterpret_cast<const char*>(b.data() + start), p++ - start);
    };
    auto first = line();
    if (!first || (!first->starts_with("#?RADIANCE") && !first->starts_with("#?RGBE")))
      return std::unexpected(decoding("not a Radiance HDR file"));
    for (;;) {
      auto l = line();
      if (!l) return std::unexpected(decoding("Radiance HDR header ends early"));
      // An empty line ends the header. Other lines are skipped, and a header without any FORMAT
      // line is accepted.
      if (l->empty()) break;
      if (l->starts_with("FORMAT=") && *l != "FORMAT=32-bit_rle_rgbe")
        return std::unexpected(unsupported(fmt::format("Radiance HDR format {}", l->substr(7))));
    }
    auto dims = line();
    if (!dims) return std::unexpected(decoding("Radiance HDR has no size line"));
    unsigned long long h = 0, w = 0;
    char tail = 0;
    const std::string s(*dims);
    // Exactly two conversions must succeed: "-Y 512 +X 768" gives height 512 and width 768. The
    // extra %c catches anything after the width, which raises the count to 3 and is refused, as
    // are the other axis orders.
    if (std::sscanf(s.c_str(), "-Y %llu +X %llu%c", &h, &w, &tail) != 2)
      return std::unexpected(unsupported(fmt::format("Radiance HDR orientation {}", s)));
    if (w == 0 || h == 0 || w > 0xFFFFFFFFull || h > 0xFFFFFFFFull)
      return std::unexpected(decoding("invalid Radiance HDR size"));
    d->w_ = static_cast<std::uint32_t>(w), d->h_ = static_cast<std::uint32_t>(h);
    // The pixels start right after the size line, where p now stands.
    d->data_at_ = p;
    return d;
  }
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  ColorType color_type() const override { return ColorType::Rgb32F; }
  Result<void> read_image(std::span<std::uint8_t> out) override {
    // One RGBE row is reused for all scanlines. scanline() either fills the whole row or fails, so
    // nothing from the row before reaches the output.
    std::vector<std::uint8_t> row;
    try {
      row.resize(std::size_t{w_} * 4);
    } catch (const std::bad_alloc&) {
      // The width comes from the file, so a failed allocation is reported as an error result
      // instead of leaving as an exception.
      return std::unexpected(Error{Error::Kind::MemoryLimit, {}});
    }
    std::size_t p = data_at_;
    for (std::uint32_t y = 0; y < h_; ++y) {
      if (auto ok = scanline(p, row); !ok) return ok;
      float* o = reinterpret_cast<float*>(out.data()) + std::size_t{y} * w_ * 3;
      for (std::uint32_t x = 0; x < w_; ++x) {
        const std::uint8_t* e = row.data() + 4 * x;
        // A zero exponent means black. Without this case the half added below would leave a tiny
        // value above zero.
        if (e[3] == 0) {
          o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = 0.0f;
        } else {
          // The exponent is biased by 128, and the further 8 scales the mantissa byte down to a
          // fraction. With a byte of 128 and an exponent of 129, f is 2^-7 and the result is 128.5
          // / 128, about 1.004. Adding 0.5 takes the middle of the step that the byte stands for.
          const float f = std::ldexp(1.0f, e[3] - (128 + 8));
          o[3 * x] = (e[0] + 0.5f) * f, o[3 * x + 1] = (e[1] + 0.5f) * f, o[3 * x + 2] = (e[2] + 0.5f) * f;
        }
      }
    }
    return {};
  }

 private:
  // Decodes one scanline into row as interleaved RGBE and leaves p at the start of the next. The
  // form is chosen afresh for each line, so one file may mix them.
  Result<void> scanline(std::size_t& p, std::vector<std::uint8_t>& row) {
    const std::size_t end = b_.size();
    auto truncated = [] { return std::unexpected(decoding("Radiance HDR data is truncated")); };
    // The newer form starts with 2, 2 and then the width in two bytes, high byte first: 1024 is 2,
    // 2, 4, 0. It exists only for widths from 8 to 32767; anything else is read as flat pixels.
    if (w_ >= 8 && w_ < 32768 && end - p >= 4 && b_[p] == 2 && b_[p + 1] == 2 && !(b_[p + 2] & 0x80)) {
      if ((std::uint32_t{b_[p + 2]} << 8 | b_[p + 3]) != w_) return std::unexpected(decoding("Radiance HDR scanline width mismatch"));
      p += 4;
      // The four components are stored one after another, each for the full width, and are
      // interleaved here through 4 * x + c.
      for (int c = 0; c < 4; ++c) {
        std::uint32_t x = 0;
        while (x < w_) {
          if (p >= end) return truncated();
          std::uint32_t n = b_[p++];
          // Counts above 128 repeat one byte n - 128 times, and counts of 1 to 128 introduce that
          // many literal bytes: 131 means three copies, 3 means three bytes to follow. Neither may
          // go past the row, and a zero count is refused.
          if (n > 128) {
            n -= 128;
            if (p >= end) return truncated();
            if (n > w_ - x) return std::unexpected(decoding("Radiance HDR run overflows the scanline"));
            const std::uint8_t v = b_[p++];
            for (std::uint32_t k = 0; k < n; ++k) row[4 * (x++) + c] = v;
          } else {
            if (n == 0 || n > w_ - x) return std::unexpected(decoding("Radiance HDR run overflows the scanline"));
            if (end - p < n) return truncated();
            for (std::uint32_t k = 0; k < n; ++k) row[4 * (x++) + c] = b_[p++];
          }
        }
      }
      return {};
    }
    // Flat pixels, with the old run-length form (1, 1, 1, count) repeating the previous pixel.
    std::uint32_t x = 0;
    // Repeat markers in direct succession give the higher bytes of one count: 4 and then 1 repeat
    // the pixel 4 + 256 = 260 times. An ordinary pixel resets the shift.
    unsigned shift = 0;
    while (x < w_) {
      if (end - p < 4) return truncated();
      const std::uint8_t* e = b_.data() + p;
      p += 4;
      if (e[0] == 1 && e[1] == 1 && e[2] == 1) {
        // The pixel to repeat must come from this row, as x - 1 would wrap at the start of it.
        if (x == 0) return std::unexpected(decoding("Radiance HDR run without a pixel to repeat"));
        const std::uint64_t n = std::uint64_t{e[3]} << shift;
        if (n > w_ - x) return std::unexpected(decoding("Radiance HDR run overflows the scanline"));
        for (std::uint64_t k = 0; k < n; ++k, ++x) std::memcpy(&row[4 * x], &row[4 * (x - 1)], 4);
        // The cap keeps further markers in a chain at a shift of 24, so the shifted count always
        // fits its 64 bits.
        shift = std::min(shift + 8, 24u);
      } else {
        std::memcpy(&row[4 * x], e, 4);
        ++x;
        shift = 0;
      }
    }
    return {};
  }

  std::span<const std::uint8_t> b_;
  std::uint32_t w_ = 0, h_ = 0;
  std::size_t data_at_ = 0;
};

}  // namespace

// The decoder classes sit in an unnamed namespace, so these four functions are how other source
// files obtain them. The caller owns the returned decoder.
Result<std::unique_ptr<Decoder>> open_tga(std::span<const std::uint8_t> b) { return TgaDecoder::open(b); }
Result<std::unique_ptr<Decoder>> open_ico(std::span<const std::uint8_t> b) { return IcoDecoder::open(b); }
Result<std::unique_ptr<Decoder>> open_qoi(std::span<const std::uint8_t> b) { return QoiDecoder::open(b); }
Result<std::unique_ptr<Decoder>> open_hdr(std::span<const std::uint8_t> b) { return HdrDecoder::open(b); }

}  // namespace ostrel::codecs::via_image
