/*
 * Turns the alternative a FormatError holds into text: message() passes the stored variant to a
 * local visitor with one overload per kind of error.
 */
#include "ostrel/format/error.hpp"

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"

namespace ostrel::format {

std::string FormatError::message() const {
  struct Text {
    std::string operator()(const Corrupt& e) const { return "corrupt .ostrel document: " + e.text; }
    std::string operator()(const Unsupported& e) const { return "unsupported .ostrel feature: " + e.text; }
    std::string operator()(const TooNew& e) const {
      return fmt::format("bundle written by a newer version (format {}, this build reads up to {})",
                         base::format_number(e.found), base::format_number(e.supported));
    }
    std::string operator()(const Limit& e) const { return "limit exceeded: " + e.text; }
    std::string operator()(const NonFinite& e) const {
      return fmt::format(
          "`{}` is NaN or infinite, which an .ostrel document cannot hold; reset that value and save again",
          e.path);
    }
    // Io and Json wrap an error from a lower layer, so they add a prefix and let that error word
    // the rest.
    std::string operator()(const Io& e) const { return "I/O: " + e.error.message(); }
    std::string operator()(const Json& e) const { return "manifest JSON: " + e.error.message(); }
    std::string operator()(const NotADocument& e) const {
      return fmt::format("`{}` is a folder, not a document (no manifest.json)", e.folder);
    }
  };
  // Text has no catch-all overload, so an alternative added to v_ without wording of its own fails
  // to compile here.
  return std::visit(Text{}, v_);
}

}  // namespace ostrel::format
