#pragma once
// Validation and compilation of function bodies and module-level validation.

#include <cstdint>
#include <span>

#include "module_data.hpp"

namespace ostrel::wasm {

// Validates the module's sections, then validates every body and compiles it into m.code and
// m.funcs. Throws an Invalid failure (or a Malformed one the decoding pass could not see).
void validate_and_compile(std::span<const std::uint8_t> bytes, ModuleData& m, const ModuleLimits& limits);

}  // namespace ostrel::wasm
