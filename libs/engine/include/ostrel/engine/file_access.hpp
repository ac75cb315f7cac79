#pragma once
// The file-access policy: paths that come from inside a document (a linked smart object's file) or
// from the preferences (the additional plug-in folder) are chosen by whoever wrote the document or
// the preferences, not by the caller of the command. The embedding program that confines a session
// (the automation back end with its read roots) installs a policy in the calling thread's slot; the
// session asks it before it reads, lists or loads such a path. Without a policy every path is
// allowed, as for the command line working on the user's own files, except one holding a NUL byte,
// which names no file and would be cut short by the system.

#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"

#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine::file_access {

enum class Access : unsigned char {
  Read,  // its metadata or its bytes
  List,  // a folder's entries
  Load,  // code or a document built from it
  Write,  // a file created or replaced there
};

// Nothing, or why the path may not be used ("outside the allowed folders").
using PolicyFn =
    std::function<std::expected<void, std::string>(const std::filesystem::path& path, Access access)>;
// Null: unconfined.
using Policy = std::shared_ptr<const PolicyFn>;

// The calling thread's policy, for handing on to a thread that works for it.
Policy current();

// Installs a policy in the calling thread's slot for its lifetime and then puts the previous one
// back; a null policy leaves the slot as it was.
class Scope {
 public:
  explicit Scope(Policy policy);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool installed_ = false;
  Policy previous_;
};

// Asks the calling thread's policy. A refusal is Failed: "reading `{path}` is not allowed: {reason}"
// ("listing", "loading", "writing" for the other accesses). A policy that throws refuses; a path holding a NUL
// byte is refused with the reason "the path holds a NUL byte", policy or not.
EngineResult<void> check(const std::filesystem::path& path, Access access);

// The file a command imports: the base64 "data" of its parameters when it has them, else the file
// that "path" names (read through the policy above, at most 512 MiB). `name` is the file's stem, or
// empty for data. The errors name the command `id`; `what` describes the file in the one that
// asks for either key.
struct InputFile {
  std::vector<std::uint8_t> bytes;
  std::string name;
};
EngineResult<InputFile> file_bytes(const base::json::Value& params, std::string_view id, std::string_view what);

}  // namespace ostrel::engine::file_access
