/*
 * Builds an error's full text from its kind and message; Limit leaves the switch for the final
 * return.
 */
#include "ostrel/affinity/error.hpp"

namespace ostrel::affinity {

std::string Error::display() const {
  switch (kind_) {
    case Kind::Damaged: return "damaged Affinity file: " + message_;
    case Kind::Unsupported: return "unsupported Affinity file: " + message_;
    case Kind::Limit: break;
  }
  return "Affinity file exceeds a safety limit: " + message_;
}

}  // namespace ostrel::affinity
