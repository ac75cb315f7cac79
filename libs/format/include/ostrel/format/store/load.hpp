#pragma once
// Loading a bundle: the manifest is bounded, its nesting and format version checked before any
// record is read, the canvas checked before any pixel is allocated, and the records converted into
// a document while every object is fetched, bounded and verified.

#include <expected>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/format/byte_source.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"
#include "ostrel/format/manifest/layer.hpp"

namespace ostrel::format::store {

std::expected<doc::Document, FormatError> load(ByteSource& source, const LoadOptions& options);

// One level of the layer tree at a time, so reading a layer never descends into the levels below:
// each value's child list is taken out (left empty) and read on its own.
std::expected<std::vector<manifest::LayerM>, FormatError> layers_from_json(
    std::vector<base::json::Value> values);
std::expected<manifest::LayerM, FormatError> layer_from_json(const base::json::Value& value,
                                                             std::vector<manifest::LayerM> children);

}  // namespace ostrel::format::store
