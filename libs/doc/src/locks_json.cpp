#include "ostrel/doc/locks_json.hpp"

namespace ostrel::base::json {

Result<doc::Locks> Codec<doc::Locks>::read(const Value& v) {
  auto r = read_record<doc::Locks>(v, "Locks");
  if (!r && v.is_array() && v.size() > 5 &&
      r.error() == invalid_length(v.size(), "fewer elements in array")) {
    return std::unexpected(invalid_length(v.size(), "struct Locks with 5 elements"));
  }
  return r;
}

Ordered Codec<doc::Locks>::write(const doc::Locks& l, FloatStyle) {
  Ordered o = Ordered::object();
  o["transparency"] = l.transparency;
  o["pixels"] = l.pixels;
  o["position"] = l.position;
  o["artboard"] = l.artboard;
  o["all"] = l.all;
  return o;
}

}  // namespace ostrel::base::json
