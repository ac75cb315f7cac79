// Smart-object sources from arbitrary bytes: the bytes embedded as a smart object's file, and the
// same bytes as a Photoshop linked-file block that a linked source is looked up in. Reading may find
// nothing but never crash, and a lookup by id must agree with the block's own item list. The disk is
// refused by the access policy, so a linked source that is not carried reads nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "contents.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/doc/metadata.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/io/psd_linked.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const auto refuse_all = std::make_shared<const engine::file_access::PolicyFn>(
      [](const std::filesystem::path&, engine::file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected("fuzzing");
      });
  const engine::file_access::Scope confined(refuse_all);
  static constexpr std::array<std::array<std::uint8_t, 4>, 4> KEYS = {
      {{'l', 'n', 'k', '2'}, {'l', 'n', 'k', '3'}, {'l', 'n', 'k', 'D'}, {'l', 'n', 'k', 'E'}}};
  const auto& key = KEYS[data[0] % KEYS.size()];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const doc::SharedBytes shared = doc::share_bytes(bytes);

  doc::Metadata metadata;
  metadata.psd_global_blocks.push_back(doc::PsdBlock{key, shared});

  const auto embedded = cmds::smart_cmds::source_bytes(metadata, doc::SmartSource::Embedded{"f", shared});
  if (!embedded || embedded->bytes != shared) throw base::Panic("embedded bytes are not handed out as they are");

  const bool searched = data[0] % KEYS.size() != 3;
  std::vector<std::string> ids = {"", "x"};
  for (const auto& file : io::linked::parse_linked_files(bytes)) ids.push_back(file.id);
  for (const std::string& id : ids) {
    const auto found = cmds::smart_cmds::source_bytes(metadata, doc::SmartSource::Linked{id});
    const auto item = io::linked::find_linked_file(metadata.psd_global_blocks, id);
    if (found.has_value() != (searched && item.has_value())) throw base::Panic("lookup and item list disagree");
    if (found && *found->bytes != *item->data) throw base::Panic("a carried file's bytes differ from its item");
  }
  return 0;
}
