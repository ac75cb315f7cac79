// The PDF page writer: a fixed set of numbered objects, every stream deflated, the cross-reference
// table pointing at the first byte of each object.

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "ostrel/base/panic.hpp"
#include "ostrel/io/pdf.hpp"

namespace ostrel::io::pdf {
namespace {

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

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

std::vector<std::uint8_t> print_pdf(const PrintPage& page) {
  std::vector<std::uint8_t> out;
  append(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  std::vector<std::size_t> offsets;
  auto object = [&](auto&& body) {
    offsets.push_back(out.size());
    append(out, fmt::format("{} 0 obj\n", offsets.size()));
    body();
    append(out, "\nendobj\n");
  };
  auto stream = [&](std::string_view dictionary_head, const std::vector<std::uint8_t>& data) {
    append(out, fmt::format("{}/Length {} >>\nstream\n", dictionary_head, data.size()));
    append(out, data);
    append(out, "\nendstream");
  };

  object([&] { append(out, "<< /Type /Catalog /Pages 2 0 R >>"); });
  object([&] { append(out, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"); });
  object([&] {
    append(out, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /XObject << "
                            "/Im0 5 0 R >> /Font << /F1 6 0 R >> >> /Contents 4 0 R >>",
                            page.page_width, page.page_height));
  });
  object([&] {
    const std::string content = fmt::format(
        "q 1 g 0 0 {:.2f} {:.2f} re f Q\nq {:.3f} 0 0 {:.3f} {:.3f} {:.3f} cm /Im0 Do Q\nq 0 G 0.3 w\nQ\n",
        page.page_width, page.page_height, page.w, page.h, page.x, page.y);
    const auto packed = deflate({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    append(out, fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", packed.size()));
    append(out, packed);
    append(out, "\nendstream");
  });
  object([&] {
    const std::string space = page.icc ? std::string("[/ICCBased 7 0 R]") : std::string(device_space(page.channels));
    stream(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 "
                       "/Filter /FlateDecode ",
                       page.width, page.height, space),
           deflate(page.pixels));
  });
  object([&] { append(out, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"); });
  if (page.icc) {
    object([&] {
      stream(fmt::format("<< /N {} /Alternate {} /Filter /FlateDecode ", page.channels, device_space(page.channels)),
             deflate(*page.icc));
    });
  }

  const std::size_t xref = out.size();
  append(out, fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
  for (std::size_t at : offsets) append(out, fmt::format("{:010} 00000 n \n", at));
  append(out, fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref));
  return out;
}

}  // namespace ostrel::io::pdf
