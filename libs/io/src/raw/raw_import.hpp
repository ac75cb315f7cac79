#pragma once
// Camera raw files as documents: developed into 16-bit ProPhoto RGB with the file's own metadata,
// or, when the raw data is recognised but not decodable, the camera's largest embedded JPEG.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/codecs/image.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raw/develop.hpp"
#include "ostrel/raw/preview.hpp"

namespace ostrel::io::stream {
class BandSource;
}

namespace ostrel::io::raw_import {

// The camera's name in the import's summary: the model alone when it begins with the make's first
// word, else both.
std::string camera_name(const std::optional<std::string>& make, const std::optional<std::string>& model);
// The preview a camera look is fitted to: the smallest of at least 512 pixels on its longer side,
// else the largest.
const raw::Preview* reference_preview(std::span<const raw::Preview> previews);

// The warning that heads a preview opened in place of raw data the decoder refused with `detail`.
// A detail that already says it is not decoded ends its own sentence; any other names what is not
// supported.
std::string preview_warning(std::string_view label, std::string_view detail, std::uint32_t width,
                            std::uint32_t height);

// The develop options import_raw uses.
raw::DevelopOptions default_options();

std::expected<ImportResult, IoError> import_raw(std::string_view path, std::span<const std::uint8_t> bytes);
std::expected<ImportResult, IoError> import_raw_with(std::string_view path, std::span<const std::uint8_t> bytes,
                                                     const raw::DevelopOptions& options);
// What import_raw makes of a raw file whose development goes band by band and needs no turn: the
// image the document would hold (its header, metadata included, but not the working space's
// profile, which the document gets after it is made), the warnings the import adds after the
// document's own, and the developed rows. None where the import does more or other (an embedded
// preview opened in place of the raw data, a look fitted to the preview, a development that
// measures the whole picture or turns it, a file it refuses): the import says what then.
struct RawRows {
  codecs::ImageHeader header;
  std::vector<std::uint8_t> profile;
  std::vector<std::string> warnings;
  std::unique_ptr<stream::BandSource> source;
};
std::optional<RawRows> raw_rows(std::span<const std::uint8_t> bytes);
// One embedded JPEG decoded as stored and turned upright by its own or the raw file's orientation.
std::expected<codecs::Image, IoError> upright_preview(std::span<const std::uint8_t> file, std::span<const std::uint8_t> jpeg);
// A camera look fitted to the embedded preview best suited for it; the text says why not.
std::expected<raw::CameraLook, std::string> fit_preview_look(std::span<const std::uint8_t> file, const raw::Sensor& sensor,
                                                             const raw::DevelopOptions& options);

}  // namespace ostrel::io::raw_import
