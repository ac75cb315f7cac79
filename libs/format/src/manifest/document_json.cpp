// The document record and the manifest root; reading and writing the whole manifest.

#include "manifest/write_except.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_keys.hpp"
#include "ostrel/format/manifest/io.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace ostrel::base::json {

// Keys the lambda does not name are written whatever their value; the four named ones are dropped
// when they carry nothing.
void Codec<format::manifest::DocM>::write(Writer& w, const format::manifest::DocM& x) {
  const doc::FileEncoding& enc = x.file_encoding;
  // One set member is enough to keep file_encoding: with just jpeg_quality set, the key is
  // written.
  const bool no_encoding = !enc.jpeg_quality && !enc.webp_lossless && !enc.webp_quality;
  format::manifest::write_except(w, x, [&](std::string_view key) {
    if (key == "quick_mask_unselected") return !x.quick_mask_unselected;
    if (key == "profile_before_linear") return !x.profile_before_linear;
    if (key == "file_encoding") return no_encoding;
    // A group name alone is not worth a key: it reads back as the empty name.
    if (key == "slices") return x.slices.list.empty();
    return false;
  });
}

template struct RecordCodec<format::manifest::DocM>;
template struct RecordCodec<format::manifest::Manifest>;

}  // namespace ostrel::base::json

namespace ostrel::format::manifest {
namespace {

// Moves the codec's error into a FormatError, so callers of the readers below deal with one error
// type.
template <class T>
std::expected<T, FormatError> read_wrapped(const base::json::Value& v) {
  auto r = base::json::read<T>(v);
  if (!r) return std::unexpected(FormatError::json(std::move(r.error())));
  return std::move(*r);
}

}  // namespace

std::expected<Manifest, FormatError> read_manifest(const base::json::Value& root) {
  return read_wrapped<Manifest>(root);
}

std::expected<LayerM, FormatError> read_layer(const base::json::Value& v) {
  return read_wrapped<LayerM>(v);
}

std::expected<std::vector<LayerM>, FormatError> read_layers(const base::json::Value& v) {
  return read_wrapped<std::vector<LayerM>>(v);
}

const base::json::Keys* keys() {
  // Built on the first call and kept until the program ends, so the returned pointer is not tied
  // to a temporary; the language makes this initialization thread-safe.
  static const base::json::KeyTree tree = base::json::KeyTree::of<Manifest>();
  return tree.root();
}

// There is no error path here; check_manifest is what reports a NaN or infinity as a FormatError.
std::string write_manifest(const Manifest& m) {
  base::json::TextWriter w(base::json::Layout::Pretty);
  base::json::write(w, m);
  return w.take();
}

}  // namespace ostrel::format::manifest
