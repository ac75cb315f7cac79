// The ICC profile reader on arbitrary bytes: reading never crashes and allocates within the
// profile's table budget; every profile read is written again and the written bytes read back;
// its conversion stages towards sRGB evaluate without fault. The check every file reader makes of
// an embedded profile keeps only bytes the reader takes whole, each for one colour space at most.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/write.hpp"

using namespace ostrel;
using namespace ostrel::cms;

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void check_embedded(std::span<const std::uint8_t> bytes, bool parsed) {
  const bool sound = embedded_profile_sound(bytes);
  int fits = 0;
  for (auto space : {ColorSpace::Rgb, ColorSpace::Gray, ColorSpace::Cmyk, ColorSpace::Lab, ColorSpace::Xyz})
    fits += embedded_profile_fits(bytes, space) ? 1 : 0;
  if (fits > 1) throw base::Panic("an embedded profile fits two colour spaces");
  if (fits == 1 && !sound) throw base::Panic("an embedded profile fits a colour space but is not sound");
  if (!sound) return;
  if (!parsed) throw base::Panic("a sound embedded profile does not read");
  if (be32(bytes.data()) != bytes.size()) throw base::Panic("a sound embedded profile's size disagrees");
  const std::uint64_t count = be32(bytes.data() + 128);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes.data() + 132 + 12 * i;
    if (std::uint64_t{be32(entry + 4)} + be32(entry + 8) > bytes.size())
      throw base::Panic("a sound embedded profile has a tag outside it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto profile = Profile::parse(std::span(data, size));
  check_embedded(std::span(data, size), profile.has_value());
  if (!profile) return 0;
  // A device link's output space has no place in the record; the writer is for profiles of one
  // colour space.
  if (profile->profile_class.kind() == ProfileClass::DeviceLink) return 0;
  const std::vector<std::uint8_t> written = write::encode(*profile);
  auto again = Profile::parse(written);
  if (!again) throw base::Panic("written profile does not read back: " + again.error().message());
  if (again->color_space != profile->color_space || again->description != profile->description)
    throw base::Panic("written profile reads back differently");
  if (write::encode(*again) != written) throw base::Panic("the writer is not stable");

  const Profile& srgb = *Builtin(Builtin::Srgb).profile();
  for (Intent intent : {Intent::Perceptual, Intent::RelativeColorimetric, Intent::AbsoluteColorimetric}) {
    const Profile& read = *profile;
    using Pair = std::pair<const Profile*, const Profile*>;
    for (const auto& [from, to] : {Pair{&read, &srgb}, Pair{&srgb, &read}}) {
      auto stages = transform::link_stages(*from, *to, intent, true);
      if (!stages) continue;
      const std::size_t in = from->color_space.channels();
      if (in == 0 || in > 15) continue;
      Pipeline p{std::move(*stages), in, 0};
      p.out_channels = channels_after(p.stages, in);
      if (p.out_channels > 16) continue;
      float px[16] = {}, out[16];
      for (float v : {0.0f, 0.5f, 1.0f, -0.25f}) {
        for (std::size_t k = 0; k < in; ++k) px[k] = v;
        p.eval(px, out);
      }
      p.optimize();
      p.eval(px, out);
    }
  }
  return 0;
}
