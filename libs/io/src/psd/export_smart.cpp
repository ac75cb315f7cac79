// Stand-in until the smart-object embedding lands: no smart state, the kept blocks pass unchanged.

#include "psd/export_context.hpp"

namespace ostrel::io::psd_export {

SmartOut SmartOut::make(std::vector<GlobalBlockOut> imported_blocks, const doc::Document&, std::uint32_t depth) {
  SmartOut out;
  out.imported_blocks = std::move(imported_blocks);
  out.depth = depth;
  return out;
}

std::vector<GlobalBlockOut> SmartOut::finish(const std::vector<GlobalBlockOut>& imported_blocks) {
  return imported_blocks;
}

std::expected<Source, std::string> Ex::embed(const std::string&, const std::string&, psd::ByteView) {
  return std::unexpected(std::string("smart-object embedding is not available in this build"));
}

}  // namespace ostrel::io::psd_export
