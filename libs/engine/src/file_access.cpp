#include "ostrel/engine/file_access.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::engine::file_access {
namespace {

thread_local Policy slot;

constexpr std::uint64_t MAX_INPUT_BYTES = 536'870'912;
// The longest base64 text whose bytes stay within the same bound.
constexpr std::size_t MAX_DATA_CHARS = 715'827'884;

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

EngineResult<InputFile> file_bytes(const base::json::Value& params, std::string_view id, std::string_view what) {
  if (const base::json::Value* data = params::member(params, "data")) {
    if (!data->is_string()) return fail(params::bad(id, "`data` must be a base64 string"));
    const std::string& text = data->get_ref<const std::string&>();
    if (text.size() > MAX_DATA_CHARS) return fail(params::bad(id, "`data` is too large"));
    auto bytes = brush::tile::b64_decode(text);
    if (!bytes) return fail(params::bad(id, "`data` is not valid base64"));
    return InputFile{std::move(*bytes), {}};
  }
  const base::json::Value* path_v = params::member(params, "path");
  if (!path_v || !path_v->is_string() || white_space::is_blank(path_v->get_ref<const std::string&>()))
    return fail(params::bad(id, fmt::format("give `path` ({}) or `data` (base64)", what)));
  // The path as the client sent it: blanks around it may belong to the name.
  const std::string& path = path_v->get_ref<const std::string&>();
  if (auto allowed = check(path, Access::Read); !allowed) return fail(std::move(allowed.error()));
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(EngineError::failed(fmt::format("{}: {}", path, ec.message())));
  if (size > MAX_INPUT_BYTES) return fail(params::bad(id, fmt::format("{}: file too large ({} bytes)", path, size)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(EngineError::failed(fmt::format("{}: {}", path, std::strerror(errno))));
  InputFile out;
  out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(EngineError::failed(fmt::format("{}: {}", path, std::strerror(errno))));
  out.name = base::utf8_lossy(std::filesystem::path(path).stem().string());
  return out;
}

}  // namespace ostrel::engine::file_access
