/*
 * Gives an error's text, prefixed for the I/O, bridge and app kinds and bare for any other.
 */
#include "ostrel/automation/error.hpp"

namespace ostrel::automation {

std::string AutomationError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O: " + text_;
    case Kind::Bridge:
      return "bridge: " + text_;
    case Kind::App:
      return "app: " + text_;
    default:
      return text_;
  }
}

}  // namespace ostrel::automation
