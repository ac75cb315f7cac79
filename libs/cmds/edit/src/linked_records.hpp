#pragma once
// The records of a document's linked-file blocks ('lnk2', 'lnk3', 'lnkD', 'lnkE'), as far as the
// clipboard needs them: which files a block holds, so that copied smart objects take only their own
// sources along and a paste adds no file twice.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/doc/shared_bytes.hpp"

namespace ostrel::cmds::linked_records {

bool is_linked_block(const std::array<std::uint8_t, 4>& key);

// The block with only the records `keep` accepts (given each record's id and whole bytes): the very
// same bytes when every record stays, else new ones (empty when none stays). A record cut short or
// an id that is not UTF-8 is the error text.
using Keep = std::function<bool(std::string_view id, std::span<const std::uint8_t> record)>;
std::expected<doc::SharedBytes, std::string> select(const doc::SharedBytes& block, const Keep& keep);

}  // namespace ostrel::cmds::linked_records
