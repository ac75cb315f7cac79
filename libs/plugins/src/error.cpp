/*
 * Builds an error's display text afresh on each call, choosing the wording by kind and joining the
 * stored detail to it.
 */
#include "ostrel/plugins/error.hpp"

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::plugins {

std::string Error::display() const {
  switch (kind_) {
    case Kind::InvalidModule: return "not a valid plug-in module: " + detail_;
    case Kind::Abi: return "plug-in ABI: " + detail_;
    case Kind::Manifest: return "plug-in manifest: " + detail_;
    case Kind::Trapped: return "plug-in trapped: " + detail_;
    case Kind::Budget: return "plug-in exceeded its " + detail_;
    case Kind::Params: return "plug-in parameters: " + detail_;
    case Kind::Failed: return "plug-in failed: " + detail_;
    // The only detail that is quoted, and passed through echoed first; the others are joined
    // unchanged.
    case Kind::NotInstalled: return "no plug-in " + base::debug_quoted(base::echoed(detail_)) + " is installed";
    case Kind::Io: return detail_;
  }
  // Reached only if kind_ holds no listed enumerator.
  return detail_;
}

}  // namespace ostrel::plugins
