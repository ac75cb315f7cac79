#include "ostrel/io/io_error.hpp"

namespace ostrel::io {

std::string IoError::message() const {
  if (const auto* c = std::get_if<Codec>(&v_)) return "codec: " + c->error.message();
  return "unsupported: " + std::get<Unsupported>(v_).message;
}

}  // namespace ostrel::io
