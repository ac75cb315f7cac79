#pragma once
// A decoded, validated and compiled WebAssembly module. Compiling reads the bytes once: the binary
// is decoded, every section and function body is validated, and each body becomes the interpreter's
// pre-decoded instruction stream. The result is immutable and may be instantiated any number of
// times, from any thread, in stores of its own.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/wasm/types.hpp"

namespace ostrel::wasm {

// Bounds on what a module may declare, checked while validating. The defaults are the format's own
// (none beyond what fits in memory); a host that loads untrusted modules sets tighter ones.
struct ModuleLimits {
  std::optional<std::uint32_t> globals;
  std::optional<std::uint32_t> functions;
  std::optional<std::uint32_t> tables;
  std::optional<std::uint32_t> element_segments;  // active ones
  std::optional<std::uint32_t> memories;
  std::optional<std::uint32_t> data_segments;  // active ones
  std::optional<std::uint32_t> params;         // per function type
  std::optional<std::uint32_t> results;        // per function type
  // When the function bodies total at least `body_bytes_floor` bytes they must average at least
  // `min_average_body_bytes`: a module of countless tiny functions costs more to compile than its
  // size suggests.
  std::optional<std::uint32_t> min_average_body_bytes;
  std::uint32_t body_bytes_floor = 0;
};

struct ModuleData;

class Module {
 public:
  struct Import {
    std::string module;
    std::string name;
    ExternKind kind = ExternKind::Func;
    std::uint32_t type_index = 0;  // functions
    TableType table;
    MemoryType memory;
    GlobalType global;
  };
  struct Export {
    std::string name;
    ExternKind kind = ExternKind::Func;
    std::uint32_t index = 0;
  };

  // Malformed or Invalid errors; the message is the decoder's or the validator's.
  static std::expected<std::shared_ptr<const Module>, Error> compile(std::span<const std::uint8_t> bytes,
                                                                     const ModuleLimits& limits = {});

  explicit Module(std::unique_ptr<ModuleData> data);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::vector<Import>& imports() const noexcept;
  const std::vector<Export>& exports() const noexcept;
  // The type of function `index` (imports first).
  const FuncType& func_type(std::uint32_t index) const;

  const ModuleData& data() const noexcept { return *data_; }

 private:
  std::unique_ptr<ModuleData> data_;
};

}  // namespace ostrel::wasm
