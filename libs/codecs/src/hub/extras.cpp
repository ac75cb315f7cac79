#include "hub/extras.hpp"

#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs {

Extras prepare_extras(const Metadata& m, const std::optional<std::vector<std::uint8_t>>& icc_profile,
                      const EncodeOptions& options) {
  Extras x;
  if (options.embed_icc && icc_profile) x.icc = std::span<const std::uint8_t>(*icc_profile);
  if (!options.keep_metadata) return x;
  if (m.exif) {
    auto exported = resolution::export_exif(*m.exif, m.resolution);
    x.exif = exported ? std::move(*exported) : *m.exif;
  }
  if (m.xmp) {
    auto upright = orientation::upright_xmp(*m.xmp);
    std::string packet = upright ? std::move(*upright) : *m.xmp;
    if (m.resolution) {
      if (auto with = resolution::xmp_with_resolution(packet, m.resolution->first, m.resolution->second)) {
        packet = std::move(*with);
      }
    }
    x.xmp = std::move(packet);
  }
  return x;
}

}  // namespace ostrel::codecs
