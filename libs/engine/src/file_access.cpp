#include "ostrel/engine/file_access.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <utility>

namespace ostrel::engine::file_access {
namespace {

thread_local Policy slot;

std::string_view verb(Access access) {
  switch (access) {
    case Access::Read:
      return "reading";
    case Access::List:
      return "listing";
    case Access::Load:
      return "loading";
    case Access::Write:
      return "writing";
  }
  return "using";
}

std::expected<void, std::string> ask(const PolicyFn& policy, const std::filesystem::path& path,
                                     Access access) {
  try {
    return policy(path, access);
  } catch (const std::exception& e) {
    // A policy that cannot decide must not let the path through.
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the file-access policy failed"));
  }
}

}  // namespace

Policy current() {
  return slot;
}

Scope::Scope(Policy policy) {
  if (!policy) return;
  previous_ = std::exchange(slot, std::move(policy));
  installed_ = true;
}

Scope::~Scope() {
  if (installed_) slot = std::move(previous_);
}

EngineResult<void> check(const std::filesystem::path& path, Access access) {
  std::expected<void, std::string> answer;
  // The system reads a path only up to its first NUL, so what a policy would judge is not what
  // would be opened. No file has such a name: it is refused whether or not a policy is installed.
  if (path.native().find('\0') != std::string::npos) {
    answer = std::unexpected(std::string("the path holds a NUL byte"));
  } else if (slot && *slot) {
    answer = ask(*slot, path, access);
  }
  if (answer) return {};
  return fail(EngineError::failed(
      fmt::format("{} `{}` is not allowed: {}", verb(access), path.string(), answer.error())));
}

}  // namespace ostrel::engine::file_access
