#pragma once
// The binary decoder: sections into ModuleData, function bodies checked for their encoding only.

#include <cstdint>
#include <span>

#include "module_data.hpp"

namespace ostrel::wasm {

// Throws a Malformed failure (or an Invalid one for a refused feature).
void decode(std::span<const std::uint8_t> bytes, ModuleData& m);

// The most locals one function may declare.
constexpr std::uint64_t MAX_LOCALS = 50'000;

}  // namespace ostrel::wasm
