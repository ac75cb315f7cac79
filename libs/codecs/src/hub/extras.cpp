/*
 * Collects the profile, EXIF and XMP the options let through; the profile is borrowed, so the
 * caller's vector must outlive the result.
 */
#include "hub/extras.hpp"

#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs {

Extras prepare_extras(const Metadata& m, const std::optional<std::vector<std::uint8_t>>& icc_profile,
                      const EncodeOptions& options, std::string_view mime) {
  Extras x;
  if (options.embed_icc && icc_profile) x.icc = std::span<const std::uint8_t>(*icc_profile);
  if (!options.keep_metadata) return x;
  if (m.exif) {
    auto exported = resolution::export_exif(*m.exif, m.resolution);
    // When the export gives nothing, the stored block is used as it stands.
    x.exif = exported ? std::move(*exported) : *m.exif;
  }
  if (m.xmp) x.xmp = xmp_packet::for_file(*m.xmp, m.resolution, mime);
  return x;
}

}  // namespace ostrel::codecs
