/*
 * Turns the bytes of a camera raw file into a 16-bit ProPhoto RGB document, or into rows made on
 * demand. import_raw_with decodes the sensor data, fits a look to the embedded JPEG where the
 * sensor has no colour calibration, develops the picture and attaches the metadata and profile.
 * When decoding or developing ends in an Unsupported error, the largest embedded preview is opened
 * instead, with a warning. raw_rows takes the same steps band by band and gives nothing where that
 * way does not fit. Both start from default_options and share the metadata and warning helpers, so
 * their results describe themselves alike.
 */
#include "raw/raw_import.hpp"

#include <cstring>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/write.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/xml.hpp"
#include "ostrel/raw/decode.hpp"
#include "ostrel/raw/preview.hpp"
#include "readers.hpp"
#include "stream/bands.hpp"

namespace ostrel::io {
namespace raw_import {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Only text for the summary warning. The pixels get their profile from the ProPhotoCompat builtin,
// so the two have to be changed together.
constexpr std::string_view WORKING_SPACE = "ProPhoto RGB (ROMM primaries, D50, gamma 1.8)";

std::string kind_label(Bytes bytes) {
  const auto kind = raw::identify(bytes);
  return kind ? std::string(raw::label(*kind)) : std::string("camera raw");
}

// Spelled out rather than left to std::isspace, which depends on the locale and is undefined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Changes ASCII letters only; bytes of UTF-8 sequences pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string camera_name(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  if (make && model) {
    std::size_t b = 0;
    while (b < make->size() && is_space((*make)[b])) ++b;
    std::size_t e = b;
    while (e < make->size() && !is_space((*make)[e])) ++e;
    // Only the first word of the make is looked for at the start of the model, without regard to
    // case. Make "ACME Corp" with model "Acme X1" gives "Acme X1", with model "X1" it gives "ACME
    // Corp X1". A make of nothing but spaces has no such word and is joined as it stands.
    const std::string word = lower(std::string_view(*make).substr(b, e - b));
    if (!word.empty() && lower(*model).starts_with(word)) return *model;
    return *make + " " + *model;
  }
  if (make) return *make;
  if (model) return *model;
  return {};
}

namespace {

// Reads four bytes without a bounds check; the caller must have made sure of them.
std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Who made the developed picture, in its XMP and its Software text.
constexpr char DEVELOPER[] = "Zelvora Ostrel";

// Properties are recognised by these exact namespace strings, so the prefixes a packet happens to
// use make no difference.
constexpr std::string_view CAMERA_RAW_NS = "http://ns.adobe.com/camera-raw-settings/1.0/";
constexpr std::string_view MEDIA_MANAGEMENT_NS = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::string_view XMP_NS = "http://ns.adobe.com/xap/1.0/";

// The namespace a prefixed name of this element is in, by the declarations in scope.
std::string_view namespace_of(pugi::xml_node node, std::string_view name) {
  const std::size_t colon = name.find(':');
  // A name without a prefix counts as being in no namespace; a default xmlns declaration is not
  // considered.
  if (colon == std::string_view::npos) return {};
  const std::string declaration = "xmlns:" + std::string(name.substr(0, colon));
  // The nearest declaration wins, as XML scoping has it. The view returned points into the
  // packet's own attribute, so it must not be used once that declaration is removed or changed.
  for (; node; node = node.parent())
    if (const pugi::xml_attribute a = node.attribute(declaration.c_str())) return a.value();
  return {};
}

// What describes the raw file rather than the capture: Camera Raw's develop settings, and the file's
// identity and history (its original document's identity stays, as every derived file keeps it).
bool of_the_raw_file(std::string_view ns, std::string_view local) {
  // A property of the media management namespace goes unless it is OriginalDocumentID, so a
  // history element is dropped with all it contains.
  return ns == CAMERA_RAW_NS || (ns == MEDIA_MANAGEMENT_NS && local != "OriginalDocumentID");
}

// XMP may write a simple property as an attribute or as a child element, so both forms are
// handled, and the elements that stay are searched in turn. An existing CreatorTool is
// overwritten; none is added where there was none.
void develop_properties(pugi::xml_node node) {
  for (pugi::xml_attribute a = node.first_attribute(); a;) {
    // Fetched before the attribute may be removed, since a removed one no longer leads to its
    // neighbour. The child loop does the same.
    const pugi::xml_attribute next = a.next_attribute();
    const std::string_view name = a.name();
    const std::string_view ns = namespace_of(node, name);
    // The xmlns declarations themselves come through this test unharmed: their prefix is "xmlns",
    // which resolves to no namespace.
    if (of_the_raw_file(ns, xml::local_name(name))) {
      node.remove_attribute(a);
    } else if (ns == XMP_NS && xml::local_name(name) == "CreatorTool") {
      a.set_value(DEVELOPER);
    }
    a = next;
  }
  for (pugi::xml_node child = node.first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element) {
      const std::string_view name = child.name();
      const std::string_view ns = namespace_of(child, name);
      if (of_the_raw_file(ns, xml::local_name(name))) {
        node.remove_child(child);
      } else if (ns == XMP_NS && xml::local_name(name) == "CreatorTool") {
        child.text().set(DEVELOPER);
      } else {
        // The children finish before this node drops its own declarations, so a prefix declared up
        // here still resolves down there.
        develop_properties(child);
      }
    }
    child = next;
  }
  // Declared last: the settings above were found by it.
  for (pugi::xml_attribute a = node.first_attribute(); a;) {
    const pugi::xml_attribute next = a.next_attribute();
    // Only the Camera Raw declaration goes. The media management one may still be needed by an
    // OriginalDocumentID that stayed.
    if (std::string_view(a.name()).starts_with("xmlns:") && a.value() == CAMERA_RAW_NS) node.remove_attribute(a);
    a = next;
  }
}

// A developed picture is a new picture: its metadata keeps what the camera recorded of the capture
// and says who made it, and drops what described the raw file (the develop settings, applied
// already and applied again by any reader that honours them; the file's identity and history). The
// packet's dc:format is written as the type of each file saved. A packet that does not parse is
// left out, as a reader could take it for the raw file's.
void as_developed(codecs::Metadata& m, std::vector<std::string>& warnings) {
  // Replaces a Software text that is there and adds none.
  for (auto& [key, value] : m.text)
    if (key == "Software") value = DEVELOPER;
  if (!m.xmp) return;
  pugi::xml_document packet;
  // By default pugixml drops processing instructions and the XML declaration. They are kept here
  // so that the xpacket wrapper around the XMP survives the rewrite.
  if (!packet.load_buffer(m.xmp->data(), m.xmp->size(), pugi::parse_default | pugi::parse_pi | pugi::parse_declaration)) {
    m.xmp.reset();
    warnings.emplace_back("the raw file's XMP packet does not parse and is left out of the document");
    return;
  }
  develop_properties(packet);
  std::ostringstream out;
  // format_raw adds no indentation or line breaks, and format_no_declaration stops pugixml from
  // putting an XML declaration of its own in front of the packet.
  packet.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  m.xmp = out.str();
}

// What of the raw file's EXIF and XMP goes into the document, and what could not.
struct CarriedMetadata {
  codecs::Metadata metadata;
  std::vector<std::string> warnings;
};

// Takes one of three roads by the kind of file: the metadata ranges of a CR3, the preview JPEG of
// a RAF, or the TIFF reader for the rest, unidentified bytes included. What cannot be carried
// turns into a warning and does not fail the import. The three roads meet at as_developed, so no
// metadata leaves here still describing the raw file.
CarriedMetadata raw_metadata(Bytes bytes) {
  CarriedMetadata out;
  std::size_t unreadable = 0;
  bool xmp_not_utf8 = false;
  const auto kind = raw::identify(bytes);
  if (kind == raw::RawKind::Cr3) {
    const raw::cr3::Cr3Info info = raw::cr3::read(bytes);
    // The ranges are begin and end offsets into the file, not offset and length. An absent part is
    // an empty span.
    auto part = [&](std::size_t i) -> Bytes {
      if (!info.metadata[i]) return {};
      return bytes.subspan(static_cast<std::size_t>(info.metadata[i]->first),
                           static_cast<std::size_t>(info.metadata[i]->second - info.metadata[i]->first));
    };
    // Parts 0, 1 and 3 make one EXIF block, and the call counts the fields it could not read into
    // `unreadable`. Part 2 is left out and only reported below.
    out.metadata.exif = codecs::tiff::exif_block_from_parts(part(0), part(1), part(3), unreadable);
    if (info.metadata[2]) out.warnings.emplace_back("the CR3 file's maker notes (CMT3) are not carried into the document");
    if (info.xmp) {
      std::string xmp(reinterpret_cast<const char*>(bytes.data()) + info.xmp->first, info.xmp->second - info.xmp->first);
      // A packet in another encoding is left out rather than converted, with a warning further
      // down.
      if (base::is_utf8(xmp)) {
        out.metadata.xmp = std::move(xmp);
      } else {
        xmp_not_utf8 = true;
      }
    }
  } else if (kind == raw::RawKind::Raf) {
    // The EXIF block of the preview JPEG: its APP1 segment, which must come first.
    if (bytes.size() >= 92) {
      // Offset and length of the JPEG are big-endian words at 84 and 88, which is why 92 bytes are
      // required first.
      const std::uint64_t at = be32(bytes, 84), len = be32(bytes, 88);
      // The offset is tested before it is subtracted, so the unsigned difference cannot wrap.
      // Twelve bytes are the least that the header tests below read.
      if (at <= bytes.size() && len <= bytes.size() - at && len >= 12) {
        const Bytes jpeg = bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(len));
        // The segment length counts its own two bytes but not the marker, so the segment ends at 4
        // + length and the EXIF data begins at 12. A length of 1000 gives bytes 12 to 1003, 992 in
        // all; the least allowed, 8, gives an empty block.
        const std::size_t segment = static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5];
        if (jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF && jpeg[3] == 0xE1 && segment >= 8 &&
            segment + 4 <= jpeg.size() && std::memcmp(jpeg.data() + 6, "Exif\0\0", 6) == 0)
          out.metadata.exif = std::vector<std::uint8_t>(jpeg.begin() + 12, jpeg.begin() + 4 + static_cast<std::ptrdiff_t>(segment));
      }
    }
  } else {
    codecs::tiff::RawFileMetadata m = codecs::tiff::raw_file_metadata(bytes);
    out.metadata = std::move(m.metadata);
    unreadable = m.unreadable_exif_fields;
    xmp_not_utf8 = m.xmp_not_utf8;
  }
  if (unreadable > 0)
    out.warnings.push_back(fmt::format("{} EXIF fields of the raw file could not be read and are left out of the document",
                                       unreadable));
  if (xmp_not_utf8) out.warnings.emplace_back("the raw file's XMP packet is not UTF-8 and is left out of the document");
  // Comes last, when the metadata is complete, and may add a warning of its own after those above.
  as_developed(out.metadata, out.warnings);
  return out;
}

// The picture is upright: what the metadata says of its orientation is made to agree.
void make_upright(codecs::Metadata& m) {
  // EXIF and XMP can each state an orientation, so both are rewritten. A block for which the
  // helper returns nothing stays as it is.
  if (m.exif)
    if (auto upright = codecs::orientation::upright_exif(*m.exif)) m.exif = std::move(*upright);
  if (m.xmp)
    if (auto upright = codecs::orientation::upright_xmp(*m.xmp)) m.xmp = std::move(*upright);
}

std::size_t longer_side(const raw::Preview& p) { return std::max(p.width, p.height); }

// The sensor data cannot be read and no preview can stand in for it; `why` says what was wrong with
// the preview there was.
IoError no_preview(const raw::RawError& error, std::string_view why) {
  // Keeps the detail of the first error, so the message says why the sensor data was refused as
  // well as why no preview took its place.
  return IoError::raw(raw::RawError::unsupported(
      fmt::format("{}; no usable embedded JPEG preview was found to open instead{}", error.detail(), why)));
}

// The way out when the sensor data is unsupported: the largest preview becomes an 8-bit document.
// `error` is why the raw data was refused; it goes into the warning on success and into the error
// when no preview can be opened.
std::expected<ImportResult, IoError> open_preview(std::string_view path, Bytes bytes, const std::string& label,
                                                  const raw::RawError& error) {
  const std::vector<raw::Preview> previews = raw::preview::embedded_previews(bytes);
  if (previews.empty()) return std::unexpected(no_preview(error, ""));
  const raw::Preview* best = &previews[0];
  // The greatest area wins, and the later of two equal ones. The product is taken in 64 bits, as
  // two 32-bit sides can overflow 32.
  for (const raw::Preview& p : previews)
    if (std::uint64_t{p.width} * p.height >= std::uint64_t{best->width} * best->height) best = &p;
  auto image = upright_preview(bytes, best->jpeg);
  if (!image)
    return std::unexpected(no_preview(
        error, fmt::format(" (the {}x{} one does not decode: {})", best->width, best->height, image.error().message())));
  CarriedMetadata carried = raw_metadata(bytes);
  // The preview's own EXIF and XMP come first; those of the raw file only fill what it lacks.
  if (!image->metadata.exif && carried.metadata.exif) image->metadata.exif = std::move(carried.metadata.exif);
  if (!image->metadata.xmp && carried.metadata.xmp) image->metadata.xmp = std::move(carried.metadata.xmp);
  auto result = flat::image_to_document(path, *image);
  if (!result) return result;
  // Put in front, so the first thing read is that this is not the raw data.
  result->warnings.insert(result->warnings.begin(),
                          preview_warning(label, error.detail(), best->width, best->height));
  for (std::string& w : carried.warnings) result->warnings.push_back(std::move(w));
  return result;
}

}  // namespace

std::string preview_warning(std::string_view label, std::string_view detail, std::uint32_t width,
                            std::uint32_t height) {
  // A detail that already says something is not decoded is a whole statement. Any other gets the
  // ending: "X compression" becomes "X compression is not supported yet".
  const bool says_so = detail.find(" is not decoded") != std::string_view::npos;
  return fmt::format(
      "{}: {}{}; opened the camera's embedded {}x{} JPEG preview instead (8-bit, not the raw sensor data)",
      label, detail, says_so ? "" : " is not supported yet", width, height);
}

// raw_rows and import_raw both take their settings from here, so the two ways develop alike.
raw::DevelopOptions default_options() { return raw::DevelopOptions{}; }

// Picks the smallest preview whose longer side is at least 512, or the largest when none reaches
// that: sides of 160, 1620 and 6000 give 1620, sides of 160 and 320 give 320. The pointer is null
// only for an empty list and points into the caller's previews, which must outlive it.
const raw::Preview* reference_preview(std::span<const raw::Preview> previews) {
  const raw::Preview* chosen = nullptr;
  for (const raw::Preview& p : previews)
    if (longer_side(p) >= 512 && (!chosen || longer_side(p) < longer_side(*chosen))) chosen = &p;
  if (chosen || previews.empty()) return chosen;
  chosen = &previews[0];
  for (const raw::Preview& p : previews)
    if (longer_side(p) >= longer_side(*chosen)) chosen = &p;
  return chosen;
}

std::expected<codecs::Image, IoError> upright_preview(Bytes file, Bytes jpeg) {
  codecs::DecodeOptions options;
  options.limits = codecs::Limits{1ull << 30, 8ull << 30, 262144, 262144};
  options.keep_orientation = true;
  auto image = codecs::decode_as_with(codecs::Format::Jpeg, jpeg, options);
  if (!image) return std::unexpected(IoError::codec(image.error()));
  // An orientation of 1 in the JPEG may only mean that it says nothing, so the raw file is asked
  // next, first through its own reader and then through its EXIF. A preview saying 1 in a raw file
  // saying 6 is turned by 6.
  std::uint16_t orientation = image->metadata.exif ? codecs::orientation::exif_orientation(*image->metadata.exif) : 1;
  if (orientation == 1) {
    if (const auto own = raw::orientation(file)) {
      orientation = *own;
    } else {
      orientation = codecs::orientation::exif_orientation(file);
    }
  }
  auto upright = std::move(*image).oriented(orientation);
  if (!upright) return std::unexpected(IoError::codec(upright.error()));
  return std::move(*upright);
}

// Fits the development's colours to the camera's own rendering. The preview is brought upright and
// to sRGB first, so that the fit sees one kind of input. The error is plain text because a missing
// look need not end the import: import_raw_with develops without it.
std::expected<raw::CameraLook, std::string> fit_preview_look(Bytes file, const raw::Sensor& sensor,
                                                             const raw::DevelopOptions& options) {
  const std::vector<raw::Preview> previews = raw::preview::embedded_previews(file);
  if (previews.empty()) return std::unexpected(std::string("no embedded JPEG preview"));
  // Not null, since the empty list was turned away above.
  const raw::Preview* chosen = reference_preview(previews);
  auto image = upright_preview(file, chosen->jpeg);
  if (!image) return std::unexpected(fmt::format("the embedded preview does not decode: {}", image.error().message()));
  if (image->layout != codecs::ChannelLayout::Rgb || image->sample != codecs::SampleType::U8)
    return std::unexpected(std::string("the embedded preview is not 8-bit RGB"));
  std::optional<cms::Profile> source;
  // A profile in the JPEG outranks the colour space the raw file names for its preview. With
  // neither, the pixels are taken as sRGB and left unconverted.
  if (image->icc_profile) {
    auto parsed = cms::Profile::parse(*image->icc_profile);
    if (!parsed) return std::unexpected(fmt::format("the preview's ICC profile does not parse: {}", parsed.error().message()));
    source = std::move(*parsed);
  } else if (raw::preview::embedded_preview_color_space(file) == raw::preview::PreviewColorSpace::AdobeRgb) {
    source = *cms::Builtin(cms::Builtin::AdobeRgbCompat).profile();
  }
  std::vector<std::uint8_t> pixels = std::move(image->pixels);
  if (source) {
    const cms::Profile& srgb = *cms::Builtin(cms::Builtin::Srgb).profile();
    // With the same colours on both sides the transform would only cost time and rounding.
    if (!cms::Profile::same_colors(*source, srgb)) {
      cms::TransformOptions to;
      to.intent = cms::Intent::RelativeColorimetric;
      to.bpc = false;
      to.full_precision = true;
      auto transform = cms::Transform::with_options(*source, srgb, to);
      if (!transform) return std::unexpected(transform.error().message());
      // Source and target are both three channels of one byte, so the converted buffer has the
      // size of the old one.
      std::vector<std::uint8_t> converted(pixels.size());
      transform->convert_u8(pixels, 3, converted, 3, false);
      pixels = std::move(converted);
    }
  }
  auto look = raw::look::fit_look(sensor, options, pixels, image->width, image->height);
  if (!look) return std::unexpected(fmt::format("colour not fitted to the camera JPEG: {}", look.error()));
  return std::move(*look);
}

namespace {

// The warnings the import adds after the document's own: what was developed how, the development's
// notes, and what of the metadata could not be carried.
std::vector<std::string> development_warnings(const std::string& label, const raw::DevelopOptions& options,
                                              raw::Developed& developed, CarriedMetadata& carried) {
  // The order is fixed: the summary, the development's notes, then the metadata's. Notes and
  // metadata warnings are moved out of the arguments, so a second call with the same ones would
  // find them empty.
  std::vector<std::string> warnings;
  const std::string description =
      fmt::format("developed with default settings ({} demosaic, as-shot white balance)",
                  raw::method_text(options.demosaic_method));
  const std::string name = camera_name(developed.make, developed.model);
  std::string summary = label;
  // A file naming neither make nor model leaves this part out, and the summary runs straight from
  // the label to the description.
  if (!name.empty()) summary += " from " + name;
  summary += fmt::format(" {} into 16-bit {}", description, WORKING_SPACE);
  warnings.push_back(std::move(summary));
  for (std::string& note : developed.notes) warnings.push_back(std::move(note));
  for (std::string& w : carried.warnings) warnings.push_back(std::move(w));
  return warnings;
}

std::vector<std::uint8_t> working_space_profile() {
  const cms::ProfilePtr& prophoto = cms::Builtin(cms::Builtin::ProPhotoCompat).profile();
  // A profile that has its original bytes is embedded with those; one without them is encoded.
  if (prophoto->bytes) return std::vector<std::uint8_t>(prophoto->bytes->begin(), prophoto->bytes->end());
  return cms::write::encode(*prophoto);
}

// The developed rows, a band at a time, from the sensor record the source keeps.
class DevelopedRows final : public stream::BandSource {
 public:
  // The development must have been started on this very sensor. Moving the unique_ptr leaves the
  // sensor at its address, so what the development refers to stays valid.
  DevelopedRows(std::unique_ptr<raw::Sensor> sensor, raw::BandDevelopment development)
      : sensor_(std::move(sensor)), development_(std::move(development)) {}

  std::uint32_t band_rows() const override { return development_.band_rows(); }
  // Going back needs only the position, because next() asks the development for rows by number.
  std::expected<void, IoError> rewind() override {
    y_ = 0;
    return {};
  }
  std::expected<stream::Rows, IoError> next(std::uint32_t count, bool, base::RawBytes& scratch) override {
    const raw::Developed& info = development_.info();
    // The last band is cut to the picture's height, and a call after it yields no rows.
    const std::uint32_t y1 = std::min(info.height, y_ + count);
    // Three samples a pixel, two bytes each: 64 rows of 6000 pixels are 1,152,000 samples and
    // 2,304,000 bytes.
    const std::size_t samples = std::size_t{y1 - y_} * info.width * 3;
    base::size_for_writing(scratch, samples * 2);
    auto made =
        development_.rows(y_, y1, std::span(reinterpret_cast<std::uint16_t*>(scratch.data()), samples));
    if (!made) return std::unexpected(IoError::raw(made.error()));
    // Moved on only after success, so a failed band leaves the position where it was.
    y_ = y1;
    // The rows are a view of `scratch`, good until the caller uses that buffer again.
    return stream::Rows{std::span<const std::uint8_t>(scratch.data(), samples * 2), false};
  }

 private:
  // Members are destroyed in reverse order, so standing before development_ makes the sensor
  // outlive it.
  std::unique_ptr<raw::Sensor> sensor_;  // what the development reads, kept while it lives
  raw::BandDevelopment development_;
  std::uint32_t y_ = 0;
};

// The developed picture and its samples as the image's bytes: made band by band straight into them
// where the development goes so and needs no turn, else whole and copied.
struct DevelopedBytes {
  raw::Developed developed;  // without its pixels
  std::vector<std::uint8_t> bytes;
};

// Picks the way that needs less memory: bands write straight into the final buffer, while the
// whole development holds its pixels and their copy at once for a moment. Running out of memory
// comes back as an error, not as an exception.
std::expected<DevelopedBytes, raw::RawError> develop_bytes(const raw::Sensor& sensor,
                                                           const raw::DevelopOptions& used) {
  try {
    // Three outcomes: an error, a development in bands, or success without one, which means the
    // picture has to be made whole.
    auto bands = raw::BandDevelopment::start(sensor, used);
    if (!bands) return std::unexpected(bands.error());
    // Orientation 1 is upright, and values outside 1 to 8 ask for no turn. import_raw_with and
    // raw_rows repeat this test and must agree with it.
    const bool turned = used.orient_output && sensor.orientation >= 2 && sensor.orientation <= 8;
    if (*bands && !turned) {
      raw::BandDevelopment& d = **bands;
      // Six bytes a pixel: three 16-bit samples.
      DevelopedBytes out{d.info(), base::mapped_bytes(std::size_t{d.info().width} * d.info().height * 6)};
      const std::size_t row = std::size_t{out.developed.width} * 3;
      const std::span samples(reinterpret_cast<std::uint16_t*>(out.bytes.data()), row * out.developed.height);
      const std::uint32_t step = d.band_rows(), h = out.developed.height;
      // Bands lie end to end in the buffer. A height of 1000 in steps of 256 gives rows 0, 256,
      // 512 and 768, the last band being 232 rows.
      for (std::uint32_t y = 0; y < h; y += step) {
        const std::uint32_t y1 = std::min(h, y + step);
        if (auto made = d.rows(y, y1, samples.subspan(y * row, (y1 - y) * row)); !made)
          return std::unexpected(made.error());
      }
      return out;
    }
    auto developed = raw::develop_sensor(sensor, used);
    if (!developed) return std::unexpected(developed.error());
    // Taken before the picture is moved from, when its pixel count can still be read.
    const std::size_t size = developed->pixels.size() * 2;
    DevelopedBytes out{std::move(*developed), std::vector<std::uint8_t>(size)};
    std::memcpy(out.bytes.data(), out.developed.pixels.data(), out.bytes.size());
    // The samples now live in `bytes`, so the second copy is let go at once.
    out.developed.pixels = {};
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(raw::RawError::limit("not enough memory to develop the raw data"));
  }
}

}  // namespace

// The banded counterpart of import_raw. Nothing is returned, without a reason, when the file does
// not decode, needs a look fitted, cannot be developed in bands or has to be turned.
std::optional<RawRows> raw_rows(Bytes bytes) {
  const raw::DevelopOptions options = default_options();
  auto sensor = raw::decode(bytes, options.limits);
  if (!sensor) return std::nullopt;
  // One channel without a colour filter array is a monochrome sensor, which needs no colour
  // calibration.
  const bool mono = sensor->channels == 1 && !sensor->cfa;
  if (sensor->color.calibrations.empty() && !mono) return std::nullopt;  // the look is fitted to the preview
  // Moved to the heap before the development starts, because the development reads the sensor
  // where it lies and both are handed on together later.
  auto kept = std::make_unique<raw::Sensor>(std::move(*sensor));
  auto development = raw::BandDevelopment::start(*kept, options);
  if (!development || !*development) return std::nullopt;
  // A copy, as development_warnings moves the notes out of it.
  raw::Developed info = (*development)->info();
  const bool turned = options.orient_output && info.orientation >= 2 && info.orientation <= 8;
  // A turned picture takes its rows from across the sensor, so they cannot be given out from top
  // to bottom as they are made.
  if (turned) return std::nullopt;
  RawRows out;
  codecs::ImageHeader& h = out.header;
  h.width = info.width;
  h.height = info.height;
  h.layout = codecs::ChannelLayout::Rgb;
  h.sample = codecs::SampleType::U16;
  CarriedMetadata carried = raw_metadata(bytes);
  h.metadata = std::move(carried.metadata);
  out.profile = working_space_profile();
  out.warnings = development_warnings(kind_label(bytes), options, info, carried);
  // Done last, since it empties both `kept` and `development`.
  out.source = std::make_unique<DevelopedRows>(std::move(kept), std::move(**development));
  return out;
}

std::expected<ImportResult, IoError> import_raw_with(std::string_view path, Bytes bytes, const raw::DevelopOptions& options) {
  const std::string label = kind_label(bytes);
  auto sensor = raw::decode(bytes, options.limits);
  if (!sensor) {
    // Only an unsupported file falls back to its preview. Other errors are reported, so that a
    // damaged file is not quietly opened as a small JPEG.
    if (sensor.error().kind() != raw::RawError::Kind::Unsupported) return std::unexpected(IoError::raw(sensor.error()));
    return open_preview(path, bytes, label, sensor.error());
  }
  raw::DevelopOptions used = options;
  const bool mono = sensor->channels == 1 && !sensor->cfa;
  // A look is fitted only where the caller gave none and a colour sensor has no calibration. When
  // the fit fails its message is dropped and the development goes on without a look.
  if (!options.look && sensor->color.calibrations.empty() && !mono)
    if (auto look = fit_preview_look(bytes, *sensor, options)) used.look = std::move(*look);
  auto made = develop_bytes(*sensor, used);
  // Worked out here because the next statement empties the sensor and its orientation with it.
  const bool turned = used.orient_output && sensor->orientation >= 2 && sensor->orientation <= 8;
  *sensor = raw::Sensor{};  // the samples are not kept beside the developed pixels and their copies
  if (!made) {
    if (made.error().kind() != raw::RawError::Kind::Unsupported)
      return std::unexpected(IoError::raw(made.error()));
    // Developing can be unsupported even where decoding was not; the same fallback applies.
    return open_preview(path, bytes, label, made.error());
  }
  // Points into `made`, so `made` has to live to the end. Only its bytes are moved away below.
  raw::Developed* developed = &made->developed;
  auto image = codecs::Image::from_raw(developed->width, developed->height, codecs::ChannelLayout::Rgb,
                                       codecs::SampleType::U16, std::move(made->bytes));
  if (!image) return std::unexpected(IoError::codec(image.error()));
  CarriedMetadata carried = raw_metadata(bytes);
  // Done only when the pixels were really turned; otherwise the metadata keeps its orientation for
  // whoever shows the picture.
  if (turned) make_upright(carried.metadata);
  image->metadata = std::move(carried.metadata);
  auto result = flat::image_to_document(path, *image);
  if (!result) return result;
  const cms::ProfilePtr& prophoto = cms::Builtin(cms::Builtin::ProPhotoCompat).profile();
  // Set on the finished document. The profile's own bytes are shared where it has them, and
  // encoded anew where it does not.
  result->document.icc_profile =
      prophoto->bytes ? doc::SharedBytes(prophoto->bytes) : doc::share_bytes(cms::write::encode(*prophoto));
  for (std::string& w : development_warnings(label, options, *developed, carried))
    result->warnings.push_back(std::move(w));
  return result;
}

std::expected<ImportResult, IoError> import_raw(std::string_view path, Bytes bytes) {
  return import_raw_with(path, bytes, default_options());
}

}  // namespace raw_import

// The kind passed in is not used: the steps below identify the file again from its bytes.
std::expected<ImportResult, IoError> branches::import_raw(raw::RawKind, std::string_view path,
                                                          std::span<const std::uint8_t> bytes) {
  return raw_import::import_raw(path, bytes);
}

}  // namespace ostrel::io
