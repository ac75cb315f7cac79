#pragma once
// The id rules a reader applies to a document it has built from stored records.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "ostrel/doc/document.hpp"

namespace ostrel::doc {

// The largest of the document id, every layer id and every smart-object contents id: what the
// loader compares with the id counter to decide whether the stored ids can be kept. A tree with a
// layer inside more than MAX_GROUP_DEPTH groups is refused with the text "layer groups nested
// deeper than 100", which the loader's error ends with.
std::expected<std::uint64_t, std::string> max_ids(const Document& document);

// Layer ids are unique within a document and never 0. Gives every layer whose id is 0 or one that
// an earlier layer in tree order (or the document itself) already carries a fresh id; the first
// occurrence keeps its id.
// Call it after the counter has been raised past the kept ids. Returns how many layers changed.
std::size_t ensure_unique_ids(Document& document);

}  // namespace ostrel::doc
