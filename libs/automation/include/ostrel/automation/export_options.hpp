#pragma once
// The export options record of the document writers, as the command line and "doc.save" fill it.
// Stand-in until the layered import and export library lands; it then becomes that library's record.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ostrel/codecs/encode.hpp"

namespace ostrel::automation {

struct ExportOptions {
  std::optional<std::filesystem::path> document_folder;
  codecs::EncodeOptions encode;
  bool psb = false;
  bool tiff_layers = false;
  bool image_previews = true;
  bool maximize_psd_compatibility = true;
  bool strip_xmp_and_text = false;
  std::optional<std::uint8_t> tga_bits;
};

}  // namespace ostrel::automation
