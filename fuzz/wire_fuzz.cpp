// What a serving session reads from its clients before any engine work, on arbitrary bytes: a
// client path against the policy and a root, the first line of a loopback connection, and the
// bounded encoding of whatever JSON a line holds. None may crash; a path the policy accepts is
// relative UTF-8 text without a NUL (which the system would cut it at) and never climbs; an encoding
// under the cap is the writer's text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/utf8.hpp"

using namespace ostrel;

namespace {

bool climbs(std::string_view path) {
  return path == ".." || path.starts_with("../") || path.ends_with("/..") || path.find("/../") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::optional<automation::RootCapability> root = automation::RootCapability{"/srv/root", nullptr};

  for (const auto& checked : {automation::relative_path(text), automation::request_path(text, root)}) {
    if (checked && (checked->empty() || checked->starts_with('/') || climbs(*checked)))
      throw base::Panic("the path policy let an empty, absolute or climbing path through");
    if (checked && (checked->find('\0') != std::string::npos || !base::is_utf8(*checked)))
      throw base::Panic("the path policy let a path through that the system would read otherwise");
  }

  (void)automation::security::authentication_reply(text, std::string(64, 'a'));
  (void)automation::security::repeat_auth_reply(text);

  if (auto value = base::json::parse(text)) {
    const std::string full = base::json::to_text(*value, base::json::Layout::Compact);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{size / 2}, automation::REPLY_LIMIT}) {
      auto encoded = automation::encode_with_limit(*value, limit);
      if (encoded ? *encoded != full || encoded->size() > limit : full.size() <= limit)
        throw base::Panic("bounded encoding differs from the JSON writer");
    }
    (void)automation::reply_line(*value);
  }
  return 0;
}
