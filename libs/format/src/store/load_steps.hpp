#pragma once
// The steps of a load that a whole load and one that leaves the pixels for later share, in their
// order: the checked manifest, the id policy, then the conversion of its records.

#include <expected>

#include "ostrel/doc/document.hpp"
#include "ostrel/format/byte_source.hpp"
#include "ostrel/format/convert/loader.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"
#include "ostrel/format/manifest/document.hpp"
#include "ostrel/format/store/fetch.hpp"

namespace ostrel::format::store {

// "manifest.json" bounded, its nesting and version checked, its records read and the canvas checked.
std::expected<manifest::Manifest, FormatError> read_checked_manifest(ByteSource& source, const LoadOptions& options);
// Whether the stored ids are kept, raising the id counter past them when they are.
std::expected<void, FormatError> decide_ids(const manifest::DocM& d, const LoadOptions& options,
                                            convert::Loader& loader);
// The document from its records; `d` keeps the records of layers, channels and patterns, and loses
// those whose values the document takes over.
std::expected<doc::Document, FormatError> convert_document(manifest::DocM& d, LoadFetch& fetch,
                                                           convert::Loader& loader);

}  // namespace ostrel::format::store
