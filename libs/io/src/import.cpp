// The one import entry: the kind of a file is told from its first bytes, at most one ZIP local
// header and its name, in a fixed order, and the bytes go to that kind's reader. Nothing is parsed
// or decoded before a branch is chosen.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "affinity/builder.hpp"
#include "file_light.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/svg.hpp"
#include "ostrel/raw/identify.hpp"
#include "readers.hpp"

namespace ostrel::io {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The size is compared first, so a file shorter than the magic is a plain no and memcmp never
// reads past its end.
bool starts_with(Bytes b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, by hand, so the answer does not depend on the locale and bytes
    // outside ASCII must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Neither reader checks bounds: the caller must have made sure that 2 or 4 bytes exist at the
// offset. The bytes 08 00 read as 8.
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t le32(Bytes b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
}

// The stored content of a ZIP archive's first entry when that entry is a small "mimetype".
std::optional<Bytes> first_mimetype(Bytes b) {
  if (b.size() < 10 || !starts_with(b, "PK\x03\x04")) return std::nullopt;
  // Method 0 means the entry is stored uncompressed. Any other is turned down, because the content
  // is compared as it lies in the file and nothing is inflated here.
  if (b.size() < 22 || le16(b, 8) != 0) return std::nullopt;
  if (b.size() < 30) return std::nullopt;
  const std::size_t name_len = le16(b, 26);
  if (name_len != 8 || 30 + name_len > b.size() || std::memcmp(b.data() + 30, "mimetype", 8) != 0)
    return std::nullopt;
  // This is the compressed size from the local header, which for a stored entry is also the length
  // of its content.
  const std::size_t size = le32(b, 18);
  if (size > 256) return std::nullopt;
  // The content follows the 30 fixed bytes, the name and the extra field. With the 8-byte name and
  // no extra field it begins at byte 38.
  const std::size_t begin = 30 + name_len + le16(b, 28);
  // The start is checked before the subtraction, which would wrap around for a start past the end.
  if (begin > b.size() || size > b.size() - begin) return std::nullopt;
  return b.subspan(begin, size);
}

bool is_ascii_white(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The match is exact, 16 bytes with nothing around them. is_krita_content below is more lenient
// and drops white space at both ends.
bool is_open_raster_content(Bytes b) {
  const auto m = first_mimetype(b);
  return m && m->size() == 16 && std::memcmp(m->data(), "image/openraster", 16) == 0;
}

bool is_krita_content(Bytes b) {
  const auto m = first_mimetype(b);
  // An entry of size 0 is a valid result of first_mimetype, so it is ruled out here along with a
  // missing one.
  if (!m || m->empty()) return false;
  std::size_t begin = 0, end = m->size();
  while (begin < end && is_ascii_white((*m)[begin])) ++begin;
  while (end > begin && is_ascii_white((*m)[end - 1])) --end;
  constexpr std::string_view krita = "application/x-krita";
  return end - begin == krita.size() && std::memcmp(m->data() + begin, krita.data(), krita.size()) == 0;
}

// Either the name or the content is enough. A file with one of these extensions goes to the native
// loader whatever its bytes are, and then fails there if they do not fit.
bool native_input(std::string_view path, Bytes bytes) {
  const auto ext = extension(path);
  return (ext && ext->size() == 6 && (equals_ignoring_case(*ext, "ostrel") || equals_ignoring_case(*ext, "qelpak"))) ||
         format::is_qelpak(bytes);
}

bool affinity_input(std::string_view path, Bytes bytes) {
  // The length is given because the magic begins with a zero byte. Taken as a C string it would be
  // empty, and an empty magic matches every file.
  return starts_with(bytes, std::string_view("\x00\xFF\x4B\x41", 4)) || affinity::has_extension(path);
}

bool krita_input(std::string_view path, Bytes bytes) {
  // The extension counts only when the bytes are not those of a known flat format: a PNG renamed
  // to .kra is still read as a PNG.
  return is_krita_content(bytes) ||
         ((has_extension(path, "kra") || has_extension(path, "krz")) && !codecs::format::detect(bytes));
}

bool pdn_input(std::string_view path, Bytes bytes) { return has_extension(path, "pdn") || starts_with(bytes, "PDN3"); }

// A warning of a reader that read one picture of several (frames, pages, parts).
bool holds_more_pictures(const std::string& warning) {
  using W = codecs::DecodeWarning;
  // The check goes by the text of the warnings, either equal to a codec's message or starting with
  // one of two phrases. A reader that words its warning differently would have its file taken for
  // one holding a single picture.
  for (const W& kind : {W(W::AnimationFrames{}), W(W::Pages{}), W(W::ExrParts{})})
    if (warning == kind.message()) return true;
  return warning.starts_with("only the first of ") || warning.starts_with("only one of ");
}

// The order of the tests is part of the behaviour, since several kinds can match one file.
// imports_as_flat, imports_as_raw and format_read_as repeat these tests and must be changed
// together with them.
std::expected<ImportResult, IoError> sniff_and_read(std::string_view path, Bytes bytes, std::uint32_t depth,
                                                    const ExportCallbacks& callbacks) {
  // The whole import is the reading of one kind of file.
  const auto reading = [&](std::string_view kind) {
    callbacks.phase(fmt::format("reading {}", kind), 0.0f, 1.0f);
  };
  // A request for pages is settled before anything else. A TIFF goes straight to the page readers,
  // past the raw and extension tests below.
  if (callbacks.pages.any()) {
    if (codecs::format::detect(bytes) == codecs::Format::Tiff) {
      reading("TIFF");
      if (callbacks.pages.as_layers) return flat::import_tiff_pages_as_layers(path, bytes, callbacks);
      return flat::import_tiff_page_number(path, bytes, callbacks.pages, callbacks);
    }
    if (!callbacks.pages.first_or_last())
      return std::unexpected(IoError::unsupported("only TIFF files have pages to choose from"));
    // Page 0 of any other file is the picture it opens as; the last page is that picture only
    // where the file holds no other, which its reader says as it reads it.
    ExportCallbacks whole = callbacks;
    // The page choice is cleared so that the call below goes through the normal tests. Left in
    // place, it would lead back into this block again and again.
    whole.pages = {};
    auto read = sniff_and_read(path, bytes, depth, whole);
    // Whether the file holds more pictures is known only after reading, so the last page is
    // refused here, after the work is done. Page 0 needs no such check.
    if (read && callbacks.pages.from_last && std::ranges::any_of(read->warnings, holds_more_pictures))
      return std::unexpected(IoError::unsupported(
          "only TIFF files have pages to choose from, and of this file only its first picture can be read"));
    return read;
  }
  if (native_input(path, bytes)) {
    reading("document");
    auto document = format::load_from_bytes_with(bytes, format::LoadOptions{});
    if (!document) return std::unexpected(IoError::native(document.error()));
    return ImportResult{std::move(*document), {}, false, false};
  }
  if (starts_with(bytes, "8BPS")) {
    // Byte 5 is the low byte of the big-endian version that follows the signature: 1 is a PSD and
    // 2 a PSB. The choice affects the progress text only, as one reader takes both.
    reading(bytes.size() > 5 && bytes[5] == 2 ? "PSB" : "PSD");
    return branches::import_psd(path, bytes, callbacks);
  }
  if (affinity_input(path, bytes)) {
    reading("Affinity file");
    return branches::import_affinity(path, bytes);
  }
  if (is_open_raster_content(bytes) || has_extension(path, "ora")) {
    reading("OpenRaster");
    return branches::import_open_raster(path, bytes, callbacks);
  }
  if (krita_input(path, bytes)) {
    reading("Krita file");
    return branches::import_krita(path, bytes, callbacks);
  }
  if (pdn_input(path, bytes)) {
    reading("Paint.NET file");
    return branches::import_pdn(path, bytes, callbacks);
  }
  // Many camera raw formats are built on TIFF, so this test has to come before the flat formats
  // are detected, or such a file could open as an ordinary TIFF.
  if (const auto kind = raw::identify(bytes)) {
    reading("raw photo");
    return branches::import_raw(*kind, path, bytes);
  }
  if (is_svg_input(path, bytes)) {
    reading("SVG");
    return branches::import_svg(path, bytes, depth);
  }
  // The detected format only names the phase. The flat import is called even when nothing was
  // detected, which is how a file without a signature, such as a Targa, still gets its chance.
  const auto flat_format = codecs::format::detect(bytes);
  reading(flat_format ? codecs::name(*flat_format) : std::string_view("image"));
  return flat::import_flat(path, bytes, callbacks);
}

}  // namespace

std::string_view file_name(std::string_view path) noexcept {
  // Both separators are accepted on every platform, so a Windows path is cut correctly elsewhere
  // too. A path that ends in a separator gives an empty name.
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::optional<std::string_view> extension(std::string_view path) noexcept {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file and not an extension: ".svg" has none, while "a.tar.gz"
  // has "gz". A name that ends in a dot gives an empty extension, which is not the same as none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The extension is passed without its dot, and the case of ASCII letters does not matter.
bool has_extension(std::string_view path, std::string_view ext) noexcept {
  const auto e = extension(path);
  return e && equals_ignoring_case(*e, ext);
}

bool is_svg_input(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (svg::is_svg(bytes)) return true;
  if (has_extension(path, "svg") && !codecs::format::detect(bytes)) return true;
  // A compressed SVG shows only the gzip signature 1F 8B, which says nothing about the content, so
  // the .svgz extension is required as well.
  return has_extension(path, "svgz") && bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// True exactly when sniff_and_read, with no pages asked for, would fall through to its last
// branch.
bool imports_as_flat(std::string_view path, std::span<const std::uint8_t> bytes) {
  return !native_input(path, bytes) && !starts_with(bytes, "8BPS") && !affinity_input(path, bytes) &&
         !(is_open_raster_content(bytes) || has_extension(path, "ora")) && !krita_input(path, bytes) &&
         !pdn_input(path, bytes) && !raw::identify(bytes) && !is_svg_input(path, bytes);
}

// SVG is not tested here because the import looks for raw photos first, so a file that passes both
// tests is read as raw.
bool imports_as_raw(std::string_view path, std::span<const std::uint8_t> bytes) {
  return !native_input(path, bytes) && !starts_with(bytes, "8BPS") && !affinity_input(path, bytes) &&
         !(is_open_raster_content(bytes) || has_extension(path, "ora")) && !krita_input(path, bytes) &&
         !pdn_input(path, bytes) && raw::identify(bytes);
}

std::optional<std::string> format_read_as(std::string_view path, std::span<const std::uint8_t> bytes) {
  // The tests of the import, in its order, down to the kind it would read.
  if (native_input(path, bytes)) return "ostrel";
  if (starts_with(bytes, "8BPS")) return bytes.size() > 5 && bytes[5] == 2 ? "psb" : "psd";
  // Kinds without a name to give return nothing, but still have to be tested in their place.
  // Without this line an Affinity file could be reported as one of the kinds that follow.
  if (affinity_input(path, bytes)) return std::nullopt;
  if (is_open_raster_content(bytes) || has_extension(path, "ora")) return "ora";
  if (krita_input(path, bytes) || pdn_input(path, bytes) || raw::identify(bytes) || is_svg_input(path, bytes))
    return std::nullopt;
  const auto flat = codecs::format::detect(bytes);
  // A flat format that can be read but not written gives no answer either.
  if (!flat || !codecs::format::caps(*flat).encodable) return std::nullopt;
  const auto names = codecs::format::extensions(*flat);
  if (names.empty()) return std::nullopt;
  return std::string(names.front());
}

bool starts_like_import(std::span<const std::uint8_t> head) {
  // The import's tests in its order, for a file without an extension. A native bundle, an
  // OpenRaster or a Krita file is a ZIP archive whose kind its listing at the end may tell.
  if (starts_with(head, "PK\x03\x04") || starts_with(head, "8BPS") || affinity_input({}, head) ||
      pdn_input({}, head) || raw::identify(head) || svg::is_svg(head) || codecs::format::detect(head))
    return true;
  // A TGA file has no signature at its start, and the flat import also takes one that its footer
  // names: any header of one of its image kinds may be one.
  if (head.size() < 18) return false;
  // Byte 1 tells whether a colour map is present and byte 2 the image kind: 1 to 3 are
  // uncompressed, 9 to 11 the same kinds run-length coded. This is a loose test that other data
  // can pass by chance, so true means "may be an image", not "is one".
  const std::uint8_t map_type = head[1], type = head[2];
  return map_type <= 1 && (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
}

std::optional<std::string> unequal_resolution_warning(double horizontal, double vertical) {
  // Differences below 0.01 ppi are rounding noise from unit conversions: 300 against 300.005
  // passes silently, 300 against 150 gives the warning and the document keeps the horizontal 300.
  if (std::abs(horizontal - vertical) < 0.01) return std::nullopt;
  return fmt::format(
      "the vertical resolution ({:.2f} ppi) differs from the horizontal ({:.2f} ppi); the document keeps {:.2f} ppi "
      "for both",
      vertical, horizontal, horizontal);
}

float kept_resolution(float ppi, std::vector<std::string>& warnings) {
  // Both limits are allowed values. NaN fails both comparisons and so goes on to be replaced.
  if (ppi >= doc::MIN_RESOLUTION && ppi <= doc::MAX_RESOLUTION) return ppi;
  // NaN is tested first because it compares false with everything and would otherwise end up as
  // the maximum. Infinities and zero or negative values go to the nearer limit.
  const float kept = std::isnan(ppi)             ? doc::DEFAULT_RESOLUTION
                     : ppi < doc::MIN_RESOLUTION ? doc::MIN_RESOLUTION
                                                 : doc::MAX_RESOLUTION;
  warnings.push_back(fmt::format("the file's resolution ({} ppi) is outside the {} to {} ppi a document holds; the "
                                 "document keeps {} ppi",
                                 base::format_number(ppi), base::format_number(doc::MIN_RESOLUTION),
                                 base::format_number(doc::MAX_RESOLUTION), base::format_number(kept)));
  return kept;
}

std::expected<ImportResult, IoError> import_with_svg_group_depth_and_interrupt(std::string_view path,
                                                                               std::span<const std::uint8_t> bytes,
                                                                               std::uint32_t svg_group_depth,
                                                                               const ExportCallbacks& callbacks) {
  // A cancelled import returns before any byte is looked at.
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  // This value is only a placeholder: the try block either replaces it or leaves the function.
  std::expected<ImportResult, IoError> result = std::unexpected(IoError::cancelled());
  try {
    result = sniff_and_read(path, bytes, svg_group_depth, callbacks);
  } catch (const std::bad_alloc&) {
    // Wherever a reader met it: a document short of what the file holds would be a wrong picture.
    return std::unexpected(IoError::out_of_memory("not enough memory to read the file"));
  }
  if (!result) return result;
  // Cancelling may have come while the reader ran, so a finished document is dropped here and the
  // caller gets the same error as for an early stop.
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  adopt_file_light(result->document, result->warnings);
  // This runs for every kind of file, so a reader may pass on the resolution as the file states it
  // and the document still ends up within its limits.
  result->document.resolution_dpi = kept_resolution(result->document.resolution_dpi, result->warnings);
  // Full progress is reported only on success; failed and cancelled imports return above.
  callbacks.report(1.0f);
  return result;
}

}  // namespace ostrel::io
