// The ICC profile reader on arbitrary bytes: reading never crashes and allocates within the
// profile's table budget; every profile read is written again and the written bytes read back;
// its conversion stages towards sRGB evaluate without fault.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/write.hpp"

using namespace ostrel;
using namespace ostrel::cms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto profile = Profile::parse(std::span(data, size));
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
