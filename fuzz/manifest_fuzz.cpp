// The manifest readers on arbitrary bytes: never crash, and a manifest that reads and passes the
// finite check is written to text that reads back and writes the same text again.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/format/convert/hex.hpp"
#include "ostrel/format/finite/check.hpp"
#include "ostrel/format/manifest/io.hpp"
#include "ostrel/format/manifest/json.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)format::convert::unhex(text);
  (void)format::convert::key4(text);
  auto v = base::json::parse(text);
  if (!v) return 0;
  (void)format::manifest::read_layer(*v);
  (void)base::json::read<format::manifest::ContentM>(*v);
  (void)base::json::read<format::manifest::DocM>(*v);
  auto man = format::manifest::read_manifest(*v);
  if (!man || !format::finite::check_manifest(*man)) return 0;
  // Keys left out on writing read back as their defaults, so only the second writing must equal the
  // first.
  const std::string once = format::manifest::write_manifest(*man);
  auto reparsed = base::json::parse(once);
  if (!reparsed) throw base::Panic("written manifest does not parse: " + reparsed.error().message());
  auto again = format::manifest::read_manifest(*reparsed);
  if (!again) throw base::Panic("written manifest does not read: " + again.error().message());
  if (format::manifest::write_manifest(*again) != once) throw base::Panic("manifest text did not settle");
  return 0;
}
