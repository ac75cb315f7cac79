// Save for Web settings from arbitrary JSON and image-asset specs from arbitrary layer names: the
// first byte picks which. Reading may refuse but never crash, and what it accepts keeps the
// record's bounds.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../libs/cmds/web/src/web_cmds.hpp"
#include "ostrel/base/json.hpp"

using namespace ostrel;
using namespace ostrel::cmds::web_cmds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    auto params = base::json::parse(text);
    if (!params) return 0;
    auto s = WebSettings::from_params(*params, SAVE_FOR_WEB);
    if (!s) return 0;
    const bool bounded = s->colors >= 2 && s->colors <= 256 && s->dither_amount >= 0 && s->dither_amount <= 1 &&
                         s->web_snap >= 0 && s->web_snap <= 1 && s->quality <= 100 &&
                         (!s->color_table || (!s->color_table->empty() && s->color_table->size() <= 256)) &&
                         (s->color_table_edits.empty() ||
                          (s->color_table && s->color_table_edits.rbegin()->first < s->color_table->size()));
    if (!bounded) std::abort();
    return 0;
  }
  const double resolution = 1 + data[0];
  for (const AssetSpec& spec : parse_asset_name(text, resolution)) {
    if (spec.file_name.empty() || (spec.quality && (*spec.quality < 1 || *spec.quality > 100))) std::abort();
    if (spec.size.scale && !(*spec.size.scale > 0)) std::abort();
  }
  (void)parse_defaults(text, resolution);
  return 0;
}
