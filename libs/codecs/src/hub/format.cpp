/*
 * Recognises an image format from its bytes or a path's extension, and answers what each format
 * can carry. The name, extension and capability tables are indexed by the numeric value of Format,
 * so their rows must follow the enumerators' order. Detection compares fixed signatures first and
 * leaves PCX and Targa, which need their header fields weighed, to the end. The PCX test is
 * defined last, in its own namespace, and borrows the little-endian reader from the enclosing one.
 */
#include "ostrel/codecs/format.hpp"

#include <algorithm>
#include <cstring>

#include "pcx/pcx.hpp"

namespace ostrel::codecs {

namespace {

using S = SampleType;
using L = ChannelLayout;

// A missing entry would compile and leave an empty name at the end, so a new format needs its row
// added here by hand.
constexpr std::array<std::string_view, FORMAT_COUNT> DISPLAY_NAMES{
    "PNG", "JPEG", "TIFF", "WebP", "GIF", "BMP", "TGA", "ICO", "Netpbm", "PCX",
    "XPM", "DDS", "QOI", "OpenEXR", "Radiance HDR", "AVIF", "HEIF", "FITS", "DPX", "Cineon"};

// No extension occurs in two lists.
constexpr std::string_view EXT_PNG[] = {"png", "apng"};
constexpr std::string_view EXT_JPEG[] = {"jpg", "jpeg", "jpe", "jfif"};
constexpr std::string_view EXT_TIFF[] = {"tif", "tiff"};
constexpr std::string_view EXT_WEBP[] = {"webp"};
constexpr std::string_view EXT_GIF[] = {"gif"};
constexpr std::string_view EXT_BMP[] = {"bmp", "dib"};
constexpr std::string_view EXT_TGA[] = {"tga", "icb", "vda", "vst"};
constexpr std::string_view EXT_ICO[] = {"ico"};
constexpr std::string_view EXT_PNM[] = {"pnm", "pbm", "pgm", "ppm", "pam", "pfm"};
constexpr std::string_view EXT_PCX[] = {"pcx"};
constexpr std::string_view EXT_XPM[] = {"xpm"};
constexpr std::string_view EXT_DDS[] = {"dds"};
constexpr std::string_view EXT_QOI[] = {"qoi"};
constexpr std::string_view EXT_EXR[] = {"exr"};
constexpr std::string_view EXT_HDR[] = {"hdr"};
constexpr std::string_view EXT_AVIF[] = {"avif"};
constexpr std::string_view EXT_HEIF[] = {"heic", "heif", "hif"};
constexpr std::string_view EXT_FITS[] = {"fits", "fit", "fts"};
constexpr std::string_view EXT_DPX[] = {"dpx"};
constexpr std::string_view EXT_CIN[] = {"cin"};
// The spans point at the constant arrays above, so what extensions() returns stays valid for the
// whole program.
constexpr std::array<std::span<const std::string_view>, FORMAT_COUNT> EXTENSIONS{
    EXT_PNG, EXT_JPEG, EXT_TIFF, EXT_WEBP, EXT_GIF, EXT_BMP, EXT_TGA, EXT_ICO, EXT_PNM, EXT_PCX,
    EXT_XPM, EXT_DDS, EXT_QOI, EXT_EXR, EXT_HDR, EXT_AVIF, EXT_HEIF, EXT_FITS, EXT_DPX, EXT_CIN};

constexpr S U8_ONLY[] = {S::U8};
constexpr S U8_U16[] = {S::U8, S::U16};
constexpr S U8_U16_F32[] = {S::U8, S::U16, S::F32};
constexpr S F16_F32[] = {S::F16, S::F32};
constexpr S F32_ONLY[] = {S::F32};
constexpr S U16_ONLY[] = {S::U16};

constexpr L GRAY_RGB_A[] = {L::Gray, L::GrayA, L::Rgb, L::Rgba};
constexpr L JPEG_LAYOUTS[] = {L::Gray, L::Rgb, L::Cmyk};
constexpr L ALL_LAYOUTS[] = {L::Gray, L::GrayA, L::Rgb, L::Rgba, L::Cmyk, L::CmykA, L::Lab, L::LabA};
constexpr L RGB_RGBA[] = {L::Rgb, L::Rgba};
constexpr L RGBA_ONLY[] = {L::Rgba};
constexpr L RGB_ONLY[] = {L::Rgb};
constexpr L PNM_LAYOUTS[] = {L::Gray, L::GrayA, L::Rgb, L::Rgba, L::Cmyk, L::CmykA};
constexpr L GRAY_RGB[] = {L::Gray, L::Rgb};
constexpr L DPX_LAYOUTS[] = {L::Gray, L::Rgb, L::Rgba};

// The array bound takes exactly ten flags and the terminating zero, so a string of another length
// does not compile. JPEG's "1101111001" reads as no alpha, no text, no animation, and lossy.
constexpr FormatCaps row(std::span<const S> s, std::span<const L> l, const char (&flags)[11]) {
  return FormatCaps{s,
                    l,
                    flags[0] == '1',
                    flags[1] == '1',
                    flags[2] == '1',
                    flags[3] == '1',
                    flags[4] == '1',
                    flags[5] == '1',
                    flags[6] == '1',
                    flags[7] == '1',
                    flags[8] == '1',
                    flags[9] == '1'};
}

// decodable, encodable, alpha, icc, exif, xmp, dpi, text, animation, lossy
const std::array<FormatCaps, FORMAT_COUNT> CAPS{
    row(U8_U16, GRAY_RGB_A, "1111111110"),        // Png
    row(U8_ONLY, JPEG_LAYOUTS, "1101111001"),     // Jpeg
    row(U8_U16_F32, ALL_LAYOUTS, "1111111100"),   // Tiff
    row(U8_ONLY, RGB_RGBA, "1111110010"),         // WebP
    row(U8_ONLY, RGBA_ONLY, "1110000011"),        // Gif
    row(U8_ONLY, RGB_RGBA, "1110001000"),         // Bmp
    row(U8_ONLY, GRAY_RGB_A, "1110000000"),       // Tga
    row(U8_ONLY, RGBA_ONLY, "1110000000"),        // Ico
    row(U8_U16_F32, PNM_LAYOUTS, "1110000000"),   // Pnm
    row(U8_ONLY, RGB_ONLY, "1000000000"),         // Pcx
    row(U8_ONLY, RGBA_ONLY, "1010000000"),        // Xpm
    row(U8_ONLY, GRAY_RGB_A, "1010000000"),       // Dds
    row(U8_ONLY, RGB_RGBA, "1110000000"),         // Qoi
    row(F16_F32, GRAY_RGB_A, "1110000000"),       // OpenExr
    row(F32_ONLY, RGB_ONLY, "1100000001"),        // Hdr
    row(U8_U16, RGB_RGBA, "1111110000"),          // Avif
    row(U8_U16, RGB_RGBA, "1011110001"),          // Heif
    row(U8_U16_F32, GRAY_RGB, "1100000100"),      // Fits
    row(U8_U16, DPX_LAYOUTS, "1110000100"),       // Dpx
    row(U16_ONLY, GRAY_RGB, "1000000000"),        // Cineon
};

bool starts_with(std::span<const std::uint8_t> b, std::string_view s) {
  return b.size() >= s.size() && std::memcmp(b.data(), s.data(), s.size()) == 0;
}

// Does no bounds check: the caller must have at + 4 bytes. Each high byte is widened before the
// shift, as a promoted int could not hold 0x80 << 24.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The 4-byte brands of an ftyp box: the major brand and at most twelve compatible ones; and the
// minor version of a low-overhead file (major brand mif3), which names its brand there.
template <std::size_t N>
bool has_brand(std::span<const std::uint8_t> b, const std::string_view (&brands)[N]) {
  // Twelve bytes hold the box size, its type and the major brand, the least that can be judged.
  if (b.size() < 12) return false;
  const std::uint32_t size = be32(b, 0);
  // A declared size below 12, such as the special values 0 and 1, leaves just the major brand to
  // look at. Otherwise the end is the nearest of the data, the box and 64 bytes: 16 up to the
  // first compatible brand and twelve brands of 4.
  std::size_t end = size < 12 ? 12 : std::min<std::size_t>({b.size(), size, 64});
  // Drops a brand cut short: 30 bytes at hand are read as 28. The end is at least 12 before this,
  // so the major brand always stays in reach.
  end -= end % 4;
  for (std::size_t at = 8; at + 4 <= end; at += 4) {
    if (at == 12 && std::memcmp(b.data() + 8, "mif3", 4) != 0) continue;  // minor version
    for (std::string_view brand : brands)
      if (std::memcmp(b.data() + at, brand.data(), 4) == 0) return true;
  }
  return false;
}

// Targa has no signature at its start, so a header passes only if its fields agree with each
// other. Reads up to byte 17, so the caller must supply at least 18 bytes.
bool is_tga_header(std::span<const std::uint8_t> b) {
  const std::uint8_t map_type = b[1], type = b[2];
  const std::uint16_t map_length = le16(b, 5);
  const std::uint8_t entry_size = b[7];
  const std::uint16_t width = le16(b, 12), height = le16(b, 14);
  const std::uint8_t depth = b[16], descriptor = b[17];
  // Types 1, 2 and 3 are colour-mapped, true-colour and grey; 9, 10 and 11 are the same run-length
  // coded.
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  if (map_type == 1) {
    if (type != 1 && type != 9) return false;
    if (map_length == 0) return false;
    if (entry_size != 15 && entry_size != 16 && entry_size != 24 && entry_size != 32) return false;
  } else if (map_type == 0) {
    // Without a colour map its length and entry size must be zero too, and an image type that
    // indexes a map is refused.
    if (map_length != 0 || entry_size != 0 || type == 1 || type == 9) return false;
  } else {
    return false;
  }
  // The two top bits of the descriptor must be clear.
  if (width == 0 || height == 0 || descriptor >= 64) return false;
  switch (type) {
    case 1:
    case 9:
      return depth == 8;
    case 3:
    case 11:
      return depth == 8 || depth == 16;
    default:
      return depth == 15 || depth == 16 || depth == 24 || depth == 32;
  }
}

}  // namespace

std::string_view name(Format format) { return DISPLAY_NAMES[static_cast<std::size_t>(format)]; }
std::string_view debug_name(Format format) { return base::enum_name(format); }
std::string_view debug_name(ChannelLayout layout) { return base::enum_name(layout); }
std::string_view debug_name(SampleType sample) { return base::enum_name(sample); }

namespace format {

// The reference is into the constant table; the index is not range checked, so the value must be a
// real enumerator.
const FormatCaps& caps(Format format) { return CAPS[static_cast<std::size_t>(format)]; }

bool is_avif_ftyp(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view brands[] = {"avif", "avis"};
  return has_brand(bytes, brands);
}

bool is_heif_ftyp(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                                "hevx", "mif1", "msf1", "miaf"};
  return has_brand(bytes, brands);
}

// The first match wins, so the order matters where tests can overlap. Each test checks the length
// before it reads, and a short or empty input falls through to nullopt.
std::optional<Format> detect(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  static constexpr std::uint8_t png_sig[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(b.data(), png_sig, 8) == 0) return Format::Png;
  // The start-of-image marker and the 0xFF that opens the next marker.
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  if (n >= 4) {
    // 42 marks classic TIFF and 43 BigTIFF, in either byte order.
    const bool ii = b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0;
    const bool mm = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
    if (ii || mm) return Format::Tiff;
  }
  if (n >= 12 && starts_with(b, "RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return Format::WebP;
  if (n >= 6 && (starts_with(b, "GIF87a") || starts_with(b, "GIF89a"))) return Format::Gif;
  if (n >= 4 && starts_with(b, "qoif")) return Format::Qoi;
  if (n >= 4 && starts_with(b, "DDS ")) return Format::Dds;
  if (n >= 4 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01) return Format::OpenExr;
  if (n >= 10 && starts_with(b, "#?RADIANCE")) return Format::Hdr;
  if (n >= 6 && starts_with(b, "#?RGBE")) return Format::Hdr;
  if (n >= 12 && std::memcmp(b.data() + 4, "ftyp", 4) == 0) {
    // AVIF is asked first: its files commonly list mif1 or miaf among their compatible brands,
    // which the HEIF test would accept.
    if (is_avif_ftyp(b)) return Format::Avif;
    if (is_heif_ftyp(b)) return Format::Heif;
  }
  // Two letters are a weak signature, so the 14 bytes of a BMP file header must at least be there.
  if (n >= 14 && starts_with(b, "BM")) return Format::Bmp;
  // The image count in bytes 4 and 5 must not be zero; a cursor file, with 2 in byte 2, does not
  // match.
  if (n >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] != 0 || b[5] != 0)) return Format::Ico;
  if (n >= 3 && b[0] == 'P' && ((b[1] >= '1' && b[1] <= '7') || b[1] == 'F' || b[1] == 'f')) {
    // The white space after the magic keeps text such as "P1x" from passing as Netpbm.
    const std::uint8_t w = b[2];
    if (w == '\t' || w == '\n' || w == '\f' || w == '\r' || w == ' ') return Format::Pnm;
  }
  // The same magic number in big-endian and little-endian files.
  if (n >= 4 && (starts_with(b, "SDPX") || starts_with(b, "XPDS"))) return Format::Dpx;
  if (n >= 4 && b[0] == 0x80 && b[1] == 0x2A && b[2] == 0x5F && b[3] == 0xD7) return Format::Cineon;
  if (n >= 9 && starts_with(b, "SIMPLE  =")) return Format::Fits;
  if (n >= 9 && starts_with(b, "/* XPM */")) return Format::Xpm;
  if (n >= 7 && starts_with(b, "! XPM2\n")) return Format::Xpm;
  if (n >= 8 && starts_with(b, "! XPM2\r\n")) return Format::Xpm;
  if (n >= 128 && pcx::looks_like_pcx(b)) return Format::Pcx;
  // is_tga_header reads 18 bytes without checking, so shorter input must leave here.
  if (n < 18) return std::nullopt;
  static constexpr char footer[] = "TRUEVISION-XFILE.";  // with its terminating zero: 18 bytes
  // The footer is sought at the end of the span, so it is found only if the span reaches the end
  // of the file; given just the first bytes, the header decides.
  if (n >= 26 && std::memcmp(b.data() + n - 18, footer, 18) == 0) return Format::Tga;
  if (is_tga_header(b)) return Format::Tga;
  return std::nullopt;
}

std::span<const std::string_view> extensions(Format format) {
  return EXTENSIONS[static_cast<std::size_t>(format)];
}

std::optional<Format> from_extension(std::string_view path) {
  // Takes what follows the last dot or slash: "a.tar.PNG" gives "png", a bare "png" is taken
  // whole, and "photo." gives an empty text that matches nothing.
  const std::size_t cut = path.find_last_of("./\\");
  std::string ext(cut == std::string_view::npos ? path : path.substr(cut + 1));
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t f = 0; f < FORMAT_COUNT; ++f)
    for (std::string_view e : EXTENSIONS[f])
      if (e == ext) return static_cast<Format>(f);
  return std::nullopt;
}

}  // namespace format

}  // namespace ostrel::codecs

namespace ostrel::codecs::pcx {

// One leading byte is too little to go by, so the fields of the 128-byte header must make sense
// together.
bool looks_like_pcx(std::span<const std::uint8_t> b) {
  if (b.size() < 128) return false;
  if (b[0] != 0x0A) return false;
  const std::uint8_t version = b[1];
  if (version != 0 && version != 2 && version != 3 && version != 5) return false;
  if (b[2] != 1) return false;
  const std::uint8_t bpp = b[3];
  const std::uint8_t planes = b[65];
  if (planes < 1 || planes > 4) return false;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return false;
  const std::uint16_t xmin = le16(b, 4), ymin = le16(b, 6), xmax = le16(b, 8), ymax = le16(b, 10);
  // Both corners lie inside the picture, so equal ones mean a width or height of 1.
  if (xmax < xmin || ymax < ymin) return false;
  const std::uint16_t bytes_per_line = le16(b, 66);
  // Bytes a row of one plane needs, rounded up: xmin 0, xmax 639 at 1 bit gives (640 + 7) / 8 =
  // 80. In 32 bits the full range 0 to 65535 gives a width of 65536 without wrapping.
  const std::uint32_t need = (std::uint32_t{bpp} * (std::uint32_t{xmax} - xmin + 1) + 7) / 8;
  if (bytes_per_line == 0 || bytes_per_line < need) return false;
  // At 8 bits a sample, one plane or three; below that, planes and bits together may make at most
  // 4 bits a pixel, so 4 planes of 1 bit pass and 2 planes of 4 do not.
  if (bpp == 8) return planes == 1 || planes == 3;
  return std::uint32_t{planes} * bpp <= 4;
}

}  // namespace ostrel::codecs::pcx
