// The PDF writers: numbered objects appended one after another, the cross-reference table pointing
// at the first byte of each object. The print page deflates its streams; raster pages hold their
// JPEG files as they are.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ostrel/base/panic.hpp"
#include "ostrel/io/pdf.hpp"

namespace ostrel::io::pdf {
namespace {

std::string_view device_space(std::uint32_t channels) {
  return channels == 1 ? "/DeviceGray" : channels == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

}  // namespace

std::vector<std::uint8_t> deflate(std::span<const std::uint8_t> bytes) {
  // zlib counts in 32 bits: larger inputs and outputs go through it in pieces.
  constexpr std::size_t PIECE = std::size_t{1} << 30;
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) base::panic("deflate: zlib could not start a stream");
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  std::size_t in_at = 0, out_at = 0;
  for (;;) {
    if (z.avail_in == 0 && in_at < bytes.size()) {
      const std::size_t n = std::min(bytes.size() - in_at, PIECE);
      z.next_in = const_cast<Bytef*>(bytes.data() + in_at);
      z.avail_in = static_cast<uInt>(n);
      in_at += n;
    }
    if (out_at == out.size()) out.resize(out.size() * 2 + 64);
    const std::size_t room = std::min(out.size() - out_at, PIECE);
    z.next_out = out.data() + out_at;
    z.avail_out = static_cast<uInt>(room);
    const int rc = ::deflate(&z, in_at == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    out_at += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) base::panic("deflate: zlib failed");
  }
  deflateEnd(&z);
  out.resize(out_at);
  return out;
}

ObjectWriter::ObjectWriter() { append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"); }

void ObjectWriter::append(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

void ObjectWriter::begin() {
  offsets_.push_back(out_.size());
  append(fmt::format("{} 0 obj\n", offsets_.size()));
}

void ObjectWriter::object(std::string_view body) {
  begin();
  append(body);
  append("\nendobj\n");
}

void ObjectWriter::stream_object(std::string_view dictionary, std::span<const std::uint8_t> data) {
  begin();
  append(dictionary);
  append("\nstream\n");
  out_.insert(out_.end(), data.begin(), data.end());
  append("\nendstream\nendobj\n");
}

std::vector<std::uint8_t> ObjectWriter::finish() && {
  const std::size_t xref = out_.size();
  append(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1));
  for (std::size_t at : offsets_) append(fmt::format("{:010} 00000 n \n", at));
  append(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1, xref));
  return std::move(out_);
}

std::vector<std::uint8_t> raster_pdf(std::span<const RasterPage> pages) {
  ObjectWriter pdf;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t k = 0; k < pages.size(); ++k) kids += fmt::format("{}{} 0 R", k ? " " : "", 3 + 3 * k);
  pdf.object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const RasterPage& page = pages[k];
    const double scale = 72.0 / std::max(std::isnan(page.resolution) ? 1.0 : double{page.resolution}, 1.0);
    const double w = scale * page.width, h = scale * page.height;
    pdf.object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.3f} {:.3f}] /Resources << /XObject << "
                           "/Im0 {} 0 R >> >> /Contents {} 0 R >>",
                           w, h, 5 + 3 * k, 4 + 3 * k));
    const std::string drawing = fmt::format("q {:.3f} 0 0 {:.3f} 0 0 cm /Im0 Do Q", w, h);
    pdf.stream_object(fmt::format("<< /Length {} >>", drawing.size()),
                      {reinterpret_cast<const std::uint8_t*>(drawing.data()), drawing.size()});
    pdf.stream_object(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8 /Filter /DCTDecode /Length {} >>",
                                  page.width, page.height, page.jpeg.size()),
                      page.jpeg);
  }
  return std::move(pdf).finish();
}

std::vector<std::uint8_t> print_pdf(const PrintPage& page) {
  ObjectWriter pdf;
  const auto stream = [&](std::string_view dictionary_head, const std::vector<std::uint8_t>& data) {
    pdf.stream_object(fmt::format("{}/Length {} >>", dictionary_head, data.size()), data);
  };
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /XObject << "
                         "/Im0 5 0 R >> /Font << /F1 6 0 R >> >> /Contents 4 0 R >>",
                         page.page_width, page.page_height));
  const std::string content =
      fmt::format("q 1 g 0 0 {:.2f} {:.2f} re f Q\nq {:.3f} 0 0 {:.3f} {:.3f} {:.3f} cm /Im0 Do Q\nq 0 G 0.3 w\nQ\n",
                  page.page_width, page.page_height, page.w, page.h, page.x, page.y);
  const auto packed = deflate({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  pdf.stream_object(fmt::format("<< /Length {} /Filter /FlateDecode >>", packed.size()), packed);
  const std::string space = page.icc ? std::string("[/ICCBased 7 0 R]") : std::string(device_space(page.channels));
  stream(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 "
                     "/Filter /FlateDecode ",
                     page.width, page.height, space),
         deflate(page.pixels));
  pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  if (page.icc) {
    stream(fmt::format("<< /N {} /Alternate {} /Filter /FlateDecode ", page.channels, device_space(page.channels)),
           deflate(*page.icc));
  }
  return std::move(pdf).finish();
}

}  // namespace ostrel::io::pdf
