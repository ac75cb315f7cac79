// The PDF writers: numbered objects appended one after another, the cross-reference table pointing
// at the first byte of each object. The print page deflates its streams; raster pages hold their
// JPEG files as they are. A stream that zlib could not pack fails the print: a PDF of empty
// streams must never reach a printer as if it had printed.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"
#include "ostrel/io/pdf.hpp"

namespace ostrel::io::pdf {
namespace {

// Channel counts other than 1 and 4 fall through to the three-component space.
std::string_view device_space(std::uint32_t channels) {
  return channels == 1 ? "/DeviceGray" : channels == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

}  // namespace

// An empty result means failure. Even empty input packs to a zlib header and checksum, so success
// yields at least a few bytes and a caller can test empty() alone.
std::vector<std::uint8_t> deflate(std::span<const std::uint8_t> bytes) {
  // zlib counts in 32 bits: larger inputs and outputs go through it in pieces.
  constexpr std::size_t PIECE = std::size_t{1} << 30;
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  try {
    // The bound is a first guess, clamped to what uLong can hold; if the buffer still fills up,
    // the loop below grows it.
    out.resize(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(bytes.size(), ~uLong{0}))));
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
      // Set again on each pass, because the resize may have moved the buffer.
      z.next_out = out.data() + out_at;
      z.avail_out = static_cast<uInt>(room);
      // Z_FINISH starts once the last piece has been handed over, not once it is consumed, and is
      // repeated until Z_STREAM_END. Empty input gets it on the first call.
      const int rc = ::deflate(&z, in_at == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
      out_at += room - z.avail_out;
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR just reports no progress with the current buffers, and the next pass supplies
      // more. Any other code drops the partial output, so the caller sees the empty result that
      // means failure.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        out_at = 0;
        break;
      }
    }
    out.resize(out_at);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported the same way, and catching it here lets control reach
    // deflateEnd, which frees zlib's own state.
    out.clear();
  }
  deflateEnd(&z);
  return out;
}

// Parentheses and backslashes are escaped because a bare one could end the string early or change
// it: (A) becomes (\(A\)). Control and non-ASCII characters turn into one question mark per
// decoded character, not per byte.
std::string pdf_string(std::string_view text) {
  std::string out = "(";
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i, base::Utf8Invalid::Replace);
    i += c.length;
    if (c.value == '(' || c.value == ')' || c.value == '\\') {
      out += '\\';
      out += static_cast<char>(c.value);
    } else if (c.value < 0x20 || c.value >= 0x7F) {
      out += '?';
    } else {
      out += static_cast<char>(c.value);
    }
  }
  out += ')';
  return out;
}

// The bytes above 0x7F in the second line mark the file as binary for transfer tools. Both lines
// take 15 bytes, so object 1 starts at offset 15.
ObjectWriter::ObjectWriter() { append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"); }

void ObjectWriter::append(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

// The offset is taken before the object's header is written, and the number is the count after the
// push, so numbering starts at 1. Callers write references such as "2 0 R" by hand, so the order
// of their calls decides whether those references are right.
void ObjectWriter::begin() {
  offsets_.push_back(out_.size());
  append(fmt::format("{} 0 obj\n", offsets_.size()));
}

void ObjectWriter::object(std::string_view body) {
  begin();
  append(body);
  append("\nendobj\n");
}

// The caller puts /Length into the dictionary, and it must equal data.size(); the newline before
// endstream is not counted.
void ObjectWriter::stream_object(std::string_view dictionary, std::span<const std::uint8_t> data) {
  begin();
  append(dictionary);
  append("\nstream\n");
  out_.insert(out_.end(), data.begin(), data.end());
  append("\nendstream\nendobj\n");
}

// Consumes the writer by moving its buffer out. The table's own position has to be noted before
// the table is appended, since startxref points there.
std::vector<std::uint8_t> ObjectWriter::finish() && {
  const std::size_t xref = out_.size();
  append(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1));
  // Entries must be exactly 20 bytes long, hence the zero padding and the space before the
  // newline: offset 15 becomes "0000000015 00000 n ".
  for (std::size_t at : offsets_) append(fmt::format("{:010} 00000 n \n", at));
  // /Size counts the free entry 0 as well. The root is fixed at object 1, so the catalog must be
  // the first object a caller writes.
  append(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size() + 1, xref));
  return std::move(out_);
}

// After the catalog and page list, page k takes object 3 + 3k, its drawing 4 + 3k and its image 5
// + 3k, so k = 1 uses 6, 7 and 8. Appending them in another order would break the references
// formatted here.
std::vector<std::uint8_t> raster_pdf(std::span<const RasterPage> pages) {
  ObjectWriter pdf;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t k = 0; k < pages.size(); ++k) kids += fmt::format("{}{} 0 R", k ? " " : "", 3 + 3 * k);
  pdf.object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const RasterPage& page = pages[k];
    // Points per pixel: 2550 pixels at 300 per inch give 612 points. NaN is replaced first because
    // std::max would hand it back, and the floor of 1 rules out dividing by zero or a negative
    // resolution.
    const double scale = 72.0 / std::max(std::isnan(page.resolution) ? 1.0 : double{page.resolution}, 1.0);
    const double w = scale * page.width, h = scale * page.height;
    pdf.object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.3f} {:.3f}] /Resources << /XObject << "
                           "/Im0 {} 0 R >> >> /Contents {} 0 R >>",
                           w, h, 5 + 3 * k, 4 + 3 * k));
    // An image is drawn into the unit square, so the matrix stretches it to the full page.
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

namespace {

void segment(std::string& out, double x0, double y0, double x1, double y1) {
  out += fmt::format("{:.2f} {:.2f} m {:.2f} {:.2f} l S\n", x0, y0, x1, y1);
}

// Crop marks 6 to 24 points out from the image's edges, registration targets 15 points out.
void marks(std::string& out, const PrintPage& page) {
  // PDF's y axis points up, so y0 is the image's bottom edge and y1 its top.
  const double x0 = page.x, y0 = page.y, x1 = page.x + page.w, y1 = page.y + page.h;
  const double cx = x0 + page.w / 2, cy = y0 + page.h / 2;
  if (page.corner_crop_marks) {
    segment(out, x0 - 6, y0, x0 - 24, y0);
    segment(out, x0, y0 - 6, x0, y0 - 24);
    segment(out, x1 + 6, y0, x1 + 24, y0);
    segment(out, x1, y0 - 6, x1, y0 - 24);
    segment(out, x0 - 6, y1, x0 - 24, y1);
    segment(out, x0, y1 + 6, x0, y1 + 24);
    segment(out, x1 + 6, y1, x1 + 24, y1);
    segment(out, x1, y1 + 6, x1, y1 + 24);
  }
  if (page.center_crop_marks) {
    segment(out, cx, y0 - 6, cx, y0 - 24);
    segment(out, cx, y1 + 6, cx, y1 + 24);
    segment(out, x0 - 6, cy, x0 - 24, cy);
    segment(out, x1 + 6, cy, x1 + 24, cy);
  }
  if (page.registration_marks) {
    // Distance of the Bezier control points from the circle's axis points at radius 5; four such
    // curves pass for a circle.
    constexpr double k = 2.7615;
    const std::pair<double, double> centres[] = {{cx, y0 - 15}, {cx, y1 + 15}, {x0 - 15, cy}, {x1 + 15, cy}};
    for (const auto& [e, f] : centres) {
      out += fmt::format(
          "{:.2f} {:.2f} m {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} c {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} c "
          "{:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} c {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} c S\n",
          e + 5, f, e + 5, f + k, e + k, f + 5, e, f + 5, e - k, f + 5, e - 5, f + k, e - 5, f, e - 5, f - k, e - k,
          f - 5, e, f - 5, e + k, f - 5, e + 5, f - k, e + 5, f);
      // The arms of 8 stick out 3 points past the circle. With its centre 15 points out, a target
      // spans 7 to 23 points from the edge, inside the band of the crop marks.
      segment(out, e - 8, f, e + 8, f);
      segment(out, e, f - 8, e, f + 8);
    }
  }
}

}  // namespace

// Objects are numbered by the order of the calls: 1 catalog, 2 page list, 3 page, 4 drawing, 5
// image, 6 font, 7 colour profile if there is one. The references are literals, so inserting an
// object earlier means renumbering them. The compressor has to produce zlib data, as the streams
// are declared FlateDecode.
std::expected<std::vector<std::uint8_t>, IoError> print_pdf(const PrintPage& page, Compressor compress) {
  const auto packed = [&](std::span<const std::uint8_t> data) -> std::expected<std::vector<std::uint8_t>, IoError> {
    auto out = compress(data);
    if (out.empty()) return std::unexpected(IoError::unsupported("the print PDF could not be compressed"));
    return out;
  };
  ObjectWriter pdf;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Resources << /XObject << "
                         "/Im0 5 0 R >> /Font << /F1 6 0 R >> >> /Contents 4 0 R >>",
                         page.page_width, page.page_height));
  std::string content = fmt::format("q 1 g 0 0 {:.2f} {:.2f} re f Q\n", page.page_width, page.page_height);
  // Maps x to page_width - x for the image, marks and text alike: on a 612-point page an image at
  // 100 with width 200 lands at 312 to 512. The Q after the text closes this q.
  if (page.emulsion_down) content += fmt::format("q -1 0 0 1 {:.2f} 0 cm\n", page.page_width);
  content += fmt::format("q {:.3f} 0 0 {:.3f} {:.3f} {:.3f} cm /Im0 Do Q\n", page.w, page.h, page.x, page.y);
  content += "q 0 G 0.3 w\n";
  marks(content, page);
  content += "Q\n";
  // Marks reach 24 points out, so the text moves to 30 when any kind of mark is on.
  const double gap = page.corner_crop_marks || page.center_crop_marks || page.registration_marks ? 30 : 6;
  if (page.labels && !page.labels->empty())
    content += fmt::format("BT /F1 8 Tf 0 g {:.2f} {:.2f} Td {} Tj ET\n", page.x, page.y + page.h + gap,
                           pdf_string(*page.labels));
  // The text baseline drops a further 8 points, the font size, so the letters stay below the gap.
  if (page.description && !page.description->empty())
    content += fmt::format("BT /F1 8 Tf 0 g {:.2f} {:.2f} Td {} Tj ET\n", page.x, page.y - gap - 8,
                           pdf_string(*page.description));
  if (page.emulsion_down) content += "Q\n";

  auto drawing = packed({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  if (!drawing) return std::unexpected(drawing.error());
  pdf.stream_object(fmt::format("<< /Length {} /Filter /FlateDecode >>", drawing->size()), *drawing);
  auto image = packed(page.pixels);
  if (!image) return std::unexpected(image.error());
  // Object 7 is named here before it is written; the cross-reference table lets a reader find it
  // anyway.
  const std::string space = page.icc ? std::string("[/ICCBased 7 0 R]") : std::string(device_space(page.channels));
  pdf.stream_object(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} "
                                "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>",
                                page.width, page.height, space, image->size()),
                    *image);
  // The writer holds its own copy by now. Swapping with an empty vector gives the memory back at
  // once, where clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(*image);
  pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  if (page.icc) {
    auto profile = packed(*page.icc);
    if (!profile) return std::unexpected(profile.error());
    // /N has to match the number of components in the profile; the alternate space serves readers
    // that cannot use the profile.
    pdf.stream_object(fmt::format("<< /N {} /Alternate {} /Filter /FlateDecode /Length {} >>", page.channels,
                                  device_space(page.channels), profile->size()),
                      *profile);
  }
  return std::move(pdf).finish();
}

}  // namespace ostrel::io::pdf
