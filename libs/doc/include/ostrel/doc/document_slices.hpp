#pragma once
// The slice operations on the parts of a document they read.

#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/slices/resolve.hpp"

namespace ostrel::doc::slices {

// The stem of the document's generated slice names.
std::string base_name(const Document& document);
// The document's resolved slice set: its stored slices clipped to the canvas and its auto slices.
std::vector<ResolvedSlice> resolve(const Document& document);

}  // namespace ostrel::doc::slices
