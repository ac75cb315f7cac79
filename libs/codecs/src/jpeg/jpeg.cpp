// JPEG reading over libjpeg-turbo, and the metadata segments the writers add. The reader's own
// marker walks tell a truncated file from one without image data and collect the metadata.
// libjpeg's error exits stay inside the stage functions, which hold no C++ object across the jump.

#include "jpeg/jpeg.hpp"

#include "ostrel/codecs/band.hpp"

#include <fmt/format.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "hub/decoder_notes.hpp"
#include "jpeg/jpeg_errors.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::codecs::jpeg {

namespace {

constexpr std::string_view XMP_ID = "http://ns.adobe.com/xap/1.0/";  // followed by a NUL: 29 bytes
// The APP13 segment's own name, with its NUL.
constexpr std::string_view PHOTOSHOP_ID("Photoshop 3.0\0", 14);

// The reader's: where libjpeg's warnings go, and what the marker walk already says of the file.
struct ErrorMgr {
  ErrorManager base;  // first: the library's `err` points at it
  DecoderNotes* notes = nullptr;
  bool truncated = false;
  bool past_end = false;  // the source has run out and put an end marker in the data's place
};

// libjpeg's warnings (level −1) are damage it decoded past; its trace messages (level 0 and up) are
// not for users. libjpeg itself prints only the first warning and counts the rest in num_warnings,
// which stays its count; we keep every different one, up to the notes' cap.
void emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  ++cinfo->err->num_warnings;
  const int code = cinfo->err->msg_code;
  // A cut file: the source reports its end, then the entropy decoder the end marker put in the
  // missing data's place. Truncated already says both, in the house's words.
  if (e->truncated && code == JWRN_JPEG_EOF) {
    e->past_end = true;
    return;
  }
  if (e->past_end && code == JWRN_HIT_MARKER) return;
  if (!e->notes || e->notes->full()) return;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  try {
    e->notes->add(text);
  } catch (const std::bad_alloc&) {
    // Nothing may unwind through libjpeg's frames; a warning lost to a full memory is the lesser harm.
  }
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

enum class Walk { Complete, Truncated, NoData };

// Walks the markers of the whole file: complete, cut after some scan data, or without any.
Walk truncation_walk(std::span<const std::uint8_t> b) {
  if (b.size() < 3) return Walk::NoData;
  bool had_data = false;
  std::size_t pos = 2;
  const std::size_t n = b.size();
  auto out = [&] { return had_data ? Walk::Truncated : Walk::NoData; };
  while (true) {
    if (pos >= n) return out();
    if (b[pos] != 0xFF) return Walk::Complete;
    if (pos + 1 >= n) return out();
    const std::uint8_t m = b[pos + 1];
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (m == 0xD9) return Walk::Complete;
    if (pos + 3 >= n) return out();
    const std::size_t len = be16(b, pos + 2);
    const std::size_t end = pos + 2 + len;
    if (end > n) return out();
    if (m == 0xDA) {
      std::size_t p = end;
      while (p < n) {
        if (b[p] == 0xFF && p + 1 < n) {
          const std::uint8_t x = b[p + 1];
          if (x == 0x00 || (x >= 0xD0 && x <= 0xD7)) {
            p += 2;
            continue;
          }
          if (x == 0xFF) {
            p += 1;
            continue;
          }
          break;
        }
        if (b[p] == 0xFF) {  // a lone 0xFF at the very end
          p = n;
          break;
        }
        ++p;
      }
      if (p > end) had_data = true;
      pos = p;
      continue;
    }
    pos = end;
  }
}

struct Collected {
  std::optional<std::pair<float, float>> jfif;
  std::optional<std::vector<std::uint8_t>> exif;
  std::optional<std::string> xmp;
  struct Icc {
    std::uint8_t seq, count;
    std::span<const std::uint8_t> data;
  };
  std::vector<Icc> icc;
  std::vector<std::uint8_t> photoshop;
  std::optional<std::array<std::uint16_t, 3>> frame;  // height, width, components
};

Collected metadata_walk(std::span<const std::uint8_t> b) {
  Collected c;
  std::size_t pos = 2;
  while (b.size() >= 4 && pos <= b.size() - 4) {
    if (b[pos] != 0xFF) break;
    const std::uint8_t m = b[pos + 1];
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    if (m == 0xDA || m == 0xD9) break;
    const std::size_t len = be16(b, pos + 2);
    if (len < 2 || pos + 2 + len > b.size()) break;
    const std::span<const std::uint8_t> p = b.subspan(pos + 4, len - 2);
    auto starts = [&](std::string_view s) { return p.size() >= s.size() && std::memcmp(p.data(), s.data(), s.size()) == 0; };
    if (m == 0xE0 && p.size() >= 12 && starts(std::string_view("JFIF\0", 5))) {
      const std::uint16_t x = be16(p, 8), y = be16(p, 10);
      if (x && y) {
        if (p[7] == 1) c.jfif = std::pair{float(x), float(y)};
        else if (p[7] == 2) c.jfif = std::pair{float(x * 2.54), float(y * 2.54)};
        else c.jfif.reset();
      }
    } else if (m == 0xE1 && p.size() >= 6 && starts(std::string_view("Exif\0\0", 6))) {
      if (!c.exif) c.exif.emplace(p.begin() + 6, p.end());
    } else if (m == 0xE1 && p.size() >= 29 && starts(XMP_ID) && p[28] == 0) {
      if (!c.xmp) {
        std::string text(p.begin() + 29, p.end());
        while (!text.empty() && text.back() == '\0') text.pop_back();
        if (base::is_utf8(text)) c.xmp = std::move(text);
      }
    } else if (m == 0xE2 && p.size() >= 14 && starts(std::string_view("ICC_PROFILE\0", 12))) {
      c.icc.push_back({p[12], p[13], p.subspan(14)});
    } else if (m == 0xED && p.size() >= 14 && starts(PHOTOSHOP_ID)) {
      if (c.photoshop.size() < (1u << 24)) c.photoshop.insert(c.photoshop.end(), p.begin() + 14, p.end());
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && p.size() >= 6 && !c.frame) {
      c.frame = std::array<std::uint16_t, 3>{be16(p, 1), be16(p, 3), p[5]};
    }
    pos += 2 + len;
  }
  return c;
}

std::optional<std::vector<std::uint8_t>> join_icc(std::vector<Collected::Icc> chunks) {
  if (chunks.empty()) return std::nullopt;
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  if (chunks.size() != 1) {
    if (chunks.size() != chunks[0].count) return std::nullopt;
    for (std::size_t i = 0; i < chunks.size(); ++i)
      if (chunks[i].seq != i + 1 || chunks[i].count != chunks[0].count) return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  for (const auto& c : chunks) out.insert(out.end(), c.data.begin(), c.data.end());
  return out;
}

struct Decompress {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  DecoderNotes notes{Format::Jpeg};
  bool created = false;
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Stage functions: false when libjpeg raised an error (its text in err.message).
bool read_header(Decompress& d, const std::uint8_t* data, std::size_t size, std::uint64_t max_memory) {
  if (setjmp(d.err.base.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  d.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(max_memory, LONG_MAX));
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

// Each scanline is decoded into `row` and appended to `out`, whose room was reserved for all of them,
// so the image's memory is written once.
bool read_pixels(Decompress& d, J_COLOR_SPACE out_space, std::vector<std::uint8_t>* out, JSAMPROW row,
                 std::size_t row_bytes, std::size_t* rows_read) {
  if (setjmp(d.err.base.jump)) return false;
  d.cinfo.out_color_space = out_space;
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, &row, 1);
    out->insert(out->end(), row, row + got * row_bytes);
  }
  *rows_read = d.cinfo.output_scanline;
  return true;
}

// After the last scanline: libjpeg reads on to the end marker, which is where it meets bytes
// between the image data and the end ("extraneous bytes before marker 0xd9") or a scan a
// single-scan file should not have. The picture is whole by then, so an error here is one more
// warning, not a failed decode.
void finish_reading(Decompress& d) {
  if (setjmp(d.err.base.jump)) {
    d.notes.add(d.err.base.message);
    jpeg_abort_decompress(&d.cinfo);
    return;
  }
  jpeg_finish_decompress(&d.cinfo);
}

CodecError decoder_error(const ErrorMgr& e) {
  if (e.base.code == JERR_IMAGE_TOO_BIG) return CodecError::unsupported(Format::Jpeg, e.base.message);
  return CodecError::malformed(Format::Jpeg, e.base.message);
}

std::uint8_t clamp_round(float v) {
  const float r = std::round(v);
  return static_cast<std::uint8_t>(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
}

}  // namespace

namespace {

// What the reader knows before the first scanline.
struct Prepared {
  Walk walk = Walk::Complete;
  Collected meta;
  std::optional<Resolution> res;
  std::optional<std::vector<std::uint8_t>> icc;
  J_COLOR_SPACE out_space = JCS_RGB;
  ChannelLayout layout = ChannelLayout::Rgb;
  std::uint32_t bpp = 3;
};

std::expected<void, CodecError> prepare(std::span<const std::uint8_t> bytes, const Limits& limits, Decompress& d,
                                        Prepared& p) {
  p.walk = truncation_walk(bytes);
  if (p.walk == Walk::NoData)
    return std::unexpected(CodecError::malformed(Format::Jpeg, "the file ends before any image data"));
  p.meta = metadata_walk(bytes);
  Collected& meta = p.meta;
  if (!meta.photoshop.empty()) p.res = resolution::photoshop_resolution(meta.photoshop);
  if (!p.res && meta.xmp) p.res = resolution::xmp_resolution(*meta.xmp);
  if (!p.res && meta.exif) p.res = resolution::exif_resolution(*meta.exif);
  if (!p.res) p.res = meta.jfif;
  p.icc = join_icc(meta.icc);
  if (meta.frame) {
    const auto [h, w, comps] = *meta.frame;
    if (auto ok = limits.check_bytes(w, h, comps <= 1 ? 1 : comps); !ok) return std::unexpected(ok.error());
  }

  d.cinfo.err = errors_into(d.err.base);
  d.err.base.pub.emit_message = emit_message;
  d.err.notes = &d.notes;
  d.err.truncated = p.walk == Walk::Truncated;
  if (!read_header(d, bytes.data(), bytes.size(), limits.max_alloc)) return std::unexpected(decoder_error(d.err));
  const std::uint32_t width = d.cinfo.image_width, height = d.cinfo.image_height;
  if (width == 0 || height == 0) return std::unexpected(CodecError::malformed(Format::Jpeg, "no dimensions"));
  switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: p.out_space = JCS_GRAYSCALE, p.layout = ChannelLayout::Gray, p.bpp = 1; break;
    case JCS_YCCK: p.out_space = JCS_YCCK, p.layout = ChannelLayout::Cmyk, p.bpp = 4; break;
    case JCS_CMYK: p.out_space = JCS_CMYK, p.layout = ChannelLayout::Cmyk, p.bpp = 4; break;
    default: p.out_space = JCS_RGB, p.layout = ChannelLayout::Rgb, p.bpp = 3; break;
  }
  if (auto ok = limits.check_bytes(width, height, p.bpp); !ok) return std::unexpected(ok.error());
  return {};
}

// Adobe's YCCK and CMYK samples as ink amounts, in place.
void to_inks(J_COLOR_SPACE space, std::uint8_t* p, std::size_t count) {
  if (space == JCS_YCCK) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
      const float y = p[0], cb = p[1] - 128.0f, cr = p[2] - 128.0f;
      const std::uint8_t r = clamp_round(y + 1.402f * cr);
      const std::uint8_t g = clamp_round(y - 0.344136f * cb - 0.714136f * cr);
      const std::uint8_t b = clamp_round(y + 1.772f * cb);
      // The same inks the CMYK path gives: libjpeg's own YCCK to CMYK inverts R, G and B, and the
      // Adobe inversion undoes it.
      p[0] = r, p[1] = g, p[2] = b, p[3] = static_cast<std::uint8_t>(255 - p[3]);
    }
  } else if (space == JCS_CMYK) {
    for (std::size_t i = 0; i < count * 4; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
  }
}

bool start_rows(Decompress& d, J_COLOR_SPACE out_space) {
  if (setjmp(d.err.base.jump)) return false;
  d.cinfo.out_color_space = out_space;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

bool next_rows(Decompress& d, std::uint8_t* out, std::size_t count, std::size_t row_bytes) {
  if (setjmp(d.err.base.jump)) return false;
  const JDIMENSION end = d.cinfo.output_scanline + static_cast<JDIMENSION>(count);
  while (d.cinfo.output_scanline < end) {
    JSAMPROW row = out + (d.cinfo.output_scanline + count - end) * row_bytes;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  return true;
}

class BandReader final : public BandDecoder {
 public:
  std::expected<void, CodecError> open(std::span<const std::uint8_t> bytes, const Limits& limits) {
    if (auto ok = prepare(bytes, limits, d_, p_); !ok) return ok;
    header_.width = d_.cinfo.image_width;
    header_.height = d_.cinfo.image_height;
    header_.layout = p_.layout;
    header_.sample = SampleType::U8;
    header_.metadata.exif = std::move(p_.meta.exif);
    header_.metadata.xmp = std::move(p_.meta.xmp);
    header_.metadata.iptc = iptc::from_resources(p_.meta.photoshop);
    header_.metadata.resolution = p_.res;
    header_.icc_profile = std::move(p_.icc);
    if (p_.walk == Walk::Truncated) warnings_.emplace_back(DecodeWarning::Truncated{Format::Jpeg});
    if (!start_rows(d_, p_.out_space)) return std::unexpected(decoder_error(d_.err));
    d_.notes.move_into(warnings_);
    return {};
  }

  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    const std::size_t row_bytes = std::size_t{header_.width} * p_.bpp;
    const std::size_t count = out.size() / row_bytes;
    if (out.size() % row_bytes != 0 || count > header_.height - d_.cinfo.output_scanline)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    if (!next_rows(d_, out.data(), count, row_bytes)) return std::unexpected(decoder_error(d_.err));
    to_inks(p_.out_space, out.data(), count * header_.width);
    if (d_.cinfo.output_scanline == header_.height) finish_reading(d_);
    d_.notes.move_into(warnings_);
    return {};
  }

 private:
  Decompress d_;
  Prepared p_;
};

}  // namespace

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  Decompress d;
  Prepared p;
  if (auto ok = prepare(bytes, limits, d, p); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint32_t width = d.cinfo.image_width, height = d.cinfo.image_height;
  const std::size_t row_bytes = std::size_t{width} * p.bpp;
  auto pixels = alloc_room(std::uint64_t{row_bytes} * height);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  auto row = alloc_zeroed(row_bytes);
  if (!row) return std::unexpected(std::move(row.error()));
  std::size_t rows = 0;
  if (!read_pixels(d, p.out_space, &*pixels, row->data(), row_bytes, &rows)) return std::unexpected(decoder_error(d.err));
  if (rows < height) return std::unexpected(CodecError::malformed(Format::Jpeg, "short pixel buffer"));
  finish_reading(d);
  to_inks(p.out_space, pixels->data(), std::size_t{width} * height);
  auto image = Image::from_raw(width, height, p.layout, SampleType::U8, std::move(*pixels));
  if (!image) return image;
  image->metadata.exif = std::move(p.meta.exif);
  image->metadata.xmp = std::move(p.meta.xmp);
  image->metadata.iptc = iptc::from_resources(p.meta.photoshop);
  image->metadata.resolution = p.res;
  image->icc_profile = std::move(p.icc);
  if (p.walk == Walk::Truncated) image->warnings.emplace_back(DecodeWarning::Truncated{Format::Jpeg});
  d.notes.move_into(image->warnings);
  return image;
}

std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto reader = std::make_unique<BandReader>();
  if (!reader->open(bytes, limits)) return nullptr;
  return reader;
}

std::optional<std::vector<std::uint8_t>> exif_segment(std::span<const std::uint8_t> exif,
                                                      std::optional<Resolution> res) {
  auto exported = resolution::export_exif(exif, res);
  std::span<const std::uint8_t> block = exported ? std::span<const std::uint8_t>(*exported) : exif;
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
  if (block.size() + 6 > MAX_SEGMENT_PAYLOAD) return std::nullopt;
  std::vector<std::uint8_t> out{'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> iptc_segment(std::span<const std::uint8_t> records) {
  constexpr std::string_view id = PHOTOSHOP_ID;
  std::vector<std::uint8_t> out(id.begin(), id.end());
  const std::vector<std::uint8_t> block = photoshop::resource_block(iptc::IPTC_RESOURCE, records);
  if (id.size() + block.size() > MAX_SEGMENT_PAYLOAD) return std::nullopt;
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Cuts every complete element of that local name out of the packet.
std::string drop_elements(const std::string& xmp, std::string_view name) {
  std::string out;
  std::size_t copied = 0, search = 0;
  const std::string needle = ":" + std::string(name);
  while (true) {
    const std::size_t at = xmp.find(needle, search);
    if (at == std::string::npos) break;
    search = at + needle.size();
    std::size_t start = at;
    while (start > 0 && name_char(xmp[start - 1])) --start;
    if (start == at || start == 0 || xmp[start - 1] != '<') continue;
    const std::string prefix = xmp.substr(start, at - start);
    const std::size_t after = at + needle.size();
    if (after >= xmp.size()) continue;
    const char c = xmp[after];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '/' && c != '>') continue;
    const std::size_t gt = xmp.find('>', after);
    if (gt == std::string::npos) continue;
    std::size_t end;
    if (xmp[gt - 1] == '/') {
      end = gt + 1;
    } else {
      const std::string close = "</" + prefix + needle + ">";
      const std::size_t cl = xmp.find(close, gt + 1);
      if (cl == std::string::npos) continue;
      end = cl + close.size();
    }
    out.append(xmp, copied, start - 1 - copied);
    copied = end;
    search = end;
  }
  out.append(xmp, copied);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> xmp_segment(std::string_view xmp, std::optional<Resolution> res) {
  std::string packet = xmp_packet::for_file(xmp, res, "image/jpeg");
  const std::size_t id_len = XMP_ID.size() + 1;
  if (packet.size() + id_len > MAX_SEGMENT_PAYLOAD) {
    packet = drop_elements(packet, "DocumentAncestors");
    packet = drop_elements(packet, "TextLayers");
    if (packet.size() + id_len > MAX_SEGMENT_PAYLOAD) return std::nullopt;
  }
  std::vector<std::uint8_t> out(XMP_ID.begin(), XMP_ID.end());
  out.push_back(0);
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

}  // namespace ostrel::codecs::jpeg
