// Lossy DNG tiles through libjpeg-turbo: 8-bit luminance or RGB, decoded straight into the plane.

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "plane.hpp"

namespace ostrel::raw {
namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
void quiet(j_common_ptr) {}

struct Decompress {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  bool created = false;
  Decompress() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.output_message = quiet;
  }
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Stage functions hold no object with a destructor between setjmp and the libjpeg calls.
bool read_header(Decompress& d, std::span<const std::uint8_t> bytes, bool* found) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  *found = jpeg_read_header(&d.cinfo, TRUE) == JPEG_HEADER_OK;
  return true;
}

// Rows past `target.rows` are decoded and dropped, as the tile's own count of rows is checked.
bool read_rows(Decompress& d, J_COLOR_SPACE space, std::uint8_t* row, const JpegTarget& target, std::size_t* rows) {
  if (setjmp(d.err.jump)) return false;
  d.cinfo.out_color_space = space;
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    const std::size_t y = d.cinfo.output_scanline;
    JSAMPROW p = row;
    if (jpeg_read_scanlines(&d.cinfo, &p, 1) == 0) break;
    if (y < target.rows) {
      std::uint16_t* out = target.origin + y * target.pitch;
      for (std::size_t i = 0; i < target.samples; ++i) out[i] = row[i];
    }
  }
  *rows = d.cinfo.output_scanline;
  jpeg_abort_decompress(&d.cinfo);
  return true;
}

}  // namespace

std::expected<LossyJpeg, JpegFailure> jpeg_header(std::span<const std::uint8_t> bytes) {
  Decompress d;
  bool found = false;
  if (!read_header(d, bytes, &found)) return std::unexpected(JpegFailure{JpegStep::Header, d.err.message});
  if (!found) return std::unexpected(JpegFailure{JpegStep::NoHeader, {}});
  return LossyJpeg{d.cinfo.image_width, d.cinfo.image_height, static_cast<std::uint32_t>(d.cinfo.num_components)};
}

std::expected<LossyJpeg, JpegFailure> jpeg_decode_into(std::span<const std::uint8_t> bytes, std::uint32_t components,
                                                       const JpegTarget& target) {
  Decompress d;
  bool found = false;
  if (!read_header(d, bytes, &found)) return std::unexpected(JpegFailure{JpegStep::Header, d.err.message});
  if (!found) return std::unexpected(JpegFailure{JpegStep::NoHeader, {}});
  LossyJpeg out{d.cinfo.image_width, d.cinfo.image_height, components};
  // One decoded row at a time, widened straight into the plane: a tile never has a copy of its own.
  std::vector<std::uint8_t> row(std::size_t{out.width} * components);
  std::size_t rows = 0;
  if (!read_rows(d, components == 1 ? JCS_GRAYSCALE : JCS_RGB, row.data(), target, &rows))
    return std::unexpected(JpegFailure{JpegStep::Decode, d.err.message});
  out.rows = static_cast<std::uint32_t>(rows);
  return out;
}

}  // namespace ostrel::raw
