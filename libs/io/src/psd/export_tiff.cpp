// Stand-in until the layered TIFF export lands.

#include "psd/export_context.hpp"

namespace ostrel::io::tiff_layers {

std::vector<std::string> strip_foreign_order_blocks(psd::PsdFile&) { return {}; }

}  // namespace ostrel::io::tiff_layers
