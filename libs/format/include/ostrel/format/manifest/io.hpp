#pragma once
// Reading the manifest records from the parsed manifest and writing the manifest text.

#include <expected>
#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/manifest/document.hpp"
#include "ostrel/format/manifest/layer.hpp"

namespace ostrel::format::manifest {

// The root record. A record that does not fit is the JSON error of the format ("manifest JSON: …").
std::expected<Manifest, FormatError> read_manifest(const base::json::Value& root);

// One layer record, or an array of them: the loader reads the layer tree layer by layer.
std::expected<LayerM, FormatError> read_layer(const base::json::Value& v);
std::expected<std::vector<LayerM>, FormatError> read_layers(const base::json::Value& v);

// What the records read of a manifest, for its text to be parsed without the rest.
const base::json::Keys* keys();

// The manifest text: each member and element on a line of its own, two spaces per level, keys in
// record order. Numbers must have passed the finite check: JSON has no NaN or infinity.
std::string write_manifest(const Manifest& m);

}  // namespace ostrel::format::manifest
