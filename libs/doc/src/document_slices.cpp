/*
 * Adapts a whole document to the slice functions, which take its name, size and slice list
 * separately.
 */
#include "ostrel/doc/document_slices.hpp"

namespace ostrel::doc::slices {

std::string base_name(const Document& document) {
  return base_name(std::string_view(document.name));
}

std::vector<ResolvedSlice> resolve(const Document& document) {
  return resolve(std::string_view(document.name), document.size, document.slices);
}

}  // namespace ostrel::doc::slices
