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
  }
  return "using";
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
  if (!slot || !*slot) return {};
  std::expected<void, std::string> answer;
  try {
    answer = (*slot)(path, access);
  } catch (const std::exception& e) {
    // A policy that cannot decide must not let the path through.
    answer = std::unexpected(std::string(e.what()));
  } catch (...) {
    answer = std::unexpected(std::string("the file-access policy failed"));
  }
  if (answer) return {};
  return fail(EngineError::failed(
      fmt::format("{} `{}` is not allowed: {}", verb(access), path.string(), answer.error())));
}

}  // namespace ostrel::engine::file_access
