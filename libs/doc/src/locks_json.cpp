/*
 * Reads and instantiates the JSON codec for Locks.
 */
#include "ostrel/doc/locks_json.hpp"

namespace ostrel::base::json {

Result<doc::Locks> Codec<doc::Locks>::read(const Value& v) {
  auto r = read_record<doc::Locks>(v, "Locks");
  // Just the surplus-element error of an overlong array is reworded; other errors pass through as
  // they came.
  if (!r && is_array(v) && length(v) > 5 && r.error() == detail::surplus_error(length(v))) {
    return std::unexpected(invalid_length(length(v), "struct Locks with 5 elements"));
  }
  return r;
}


template struct RecordCodec<doc::Locks>;

}  // namespace ostrel::base::json
