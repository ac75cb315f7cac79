/*
 * Finds the bytes behind a smart object's source by trying places in a fixed order: the embedded
 * blob, then an item in the document's global Photoshop blocks, then the disk. source_bytes and
 * authorized_source_bytes share the first two steps through embedded_source_bytes and differ only
 * in the hook asked before the disk is touched. An absent result means that nothing was found, and
 * contents_of turns it into an error for its callers. The remaining functions go the other way,
 * encoding a document into bytes and dropping placement records from a layer.
 */
#include "contents.hpp"

#include <algorithm>
#include <array>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/read.hpp"
#include "ostrel/io/psd_linked.hpp"

namespace ostrel::cmds::smart_cmds {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;

std::string_view file_name_of(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  // For "art\logo.png" this gives "logo.png"; for "art/" the start equals the length, which substr
  // accepts and answers with an empty view. The view points into the caller's text, so the callers
  // that keep the name copy it into a string.
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::optional<Contents> embedded_source_bytes(const doc::Metadata& metadata, const doc::SmartSource& source) {
  if (const auto* embedded = source.embedded()) {
    // A smart object made without contents (only its rendered pixels were kept) has none to give.
    if (!embedded->blob) return std::nullopt;
    return Contents{embedded->file_name, embedded->blob};
  }
  // A source that is not embedded is taken to be linked here, without a null check.
  const std::string& path = source.linked()->path;
  auto item = io::linked::find_linked_file(metadata.psd_global_blocks, path);
  if (!item || !item->data) return std::nullopt;
  return Contents{std::move(item->name), std::move(item->data)};
}

std::optional<doc::SharedBytes> read_file(std::string_view path) {
  if (path.empty()) return std::nullopt;
  const auto resolved = engine::link_path::resolve(path, engine::doc_path::current());
  if (!resolved) return std::nullopt;
  // The path was written by the document's author: a confined session may read only what its policy
  // allows, and reads it from the descriptor the policy opened.
  auto bytes = engine::file_access::read_file(*resolved, MAX_LINKED_BYTES);
  if (!bytes) return std::nullopt;
  return doc::share_bytes(std::move(*bytes));
}

std::optional<Contents> source_bytes(const doc::Metadata& metadata, const doc::SmartSource& source) {
  if (auto found = embedded_source_bytes(metadata, source)) return found;
  // An embedded source without a blob also falls through to this point; it has no link, so the
  // search ends here.
  const auto* linked = source.linked();
  if (!linked) return std::nullopt;
  auto bytes = read_file(linked->path);
  if (!bytes) return std::nullopt;
  return Contents{std::string(file_name_of(linked->path)), std::move(*bytes)};
}

EngineResult<std::optional<Contents>> authorized_source_bytes(const engine::CommandHook& hook,
                                                              std::string_view command,
                                                              const doc::Metadata& metadata,
                                                              const doc::SmartSource& source) {
  // Bytes found inside the document return before the hook, which is asked only when the disk
  // would be read.
  if (auto found = embedded_source_bytes(metadata, source)) return found;
  const auto* linked = source.linked();
  if (!linked) return std::nullopt;
  // Both the hook and what it points to may be empty; either way the read goes ahead unasked.
  if (hook && *hook) {
    if (auto allowed = (*hook)(command, base::json::Value{{"path", linked->path}}); !allowed)
      return fail(std::move(allowed.error()));
  }
  auto bytes = read_file(linked->path);
  // An unreadable file is a success holding nothing, which lets the caller tell it from a refusal
  // by the hook, returned as an error.
  if (!bytes) return std::optional<Contents>{};
  return Contents{std::string(file_name_of(linked->path)), std::move(*bytes)};
}

EngineResult<Contents> contents_of(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  auto found = source_bytes(document.metadata, smart->source);
  if (!found) return fail(EngineError::failed("the smart object's contents are unavailable"));
  return std::move(*found);
}

EngineResult<std::vector<std::uint8_t>> encode_source(const doc::Document& document) {
  auto bytes = format::save_to_bytes(document, format::store::SaveOptions{});
  if (!bytes) {
    return fail(EngineError::failed("can't encode smart object contents: " + bytes.error().message()));
  }
  return std::move(*bytes);
}

void detach_psd(doc::Layer& layer) {
  if (doc::SmartObject* smart = layer.content.smart()) smart->psd_raw = nullptr;
  static constexpr std::array<std::array<std::uint8_t, 4>, 3> PLACED = {
      {{'S', 'o', 'L', 'd'}, {'S', 'o', 'L', 'E'}, {'P', 'l', 'L', 'd'}}};
  std::erase_if(layer.psd_blocks,
                [](const doc::PsdBlock& b) { return std::ranges::find(PLACED, b.key) != PLACED.end(); });
}

}  // namespace ostrel::cmds::smart_cmds
