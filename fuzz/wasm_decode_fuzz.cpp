// The WebAssembly decoder, validator and compiler on arbitrary bytes: never crash, and refuse with
// a message of the phase that found the fault.

#include <cstdint>

#include "ostrel/base/panic.hpp"
#include "ostrel/wasm/module.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = wasm::Module::compile({data, size});
  if (!m && m.error().message.empty()) throw base::Panic("a refused module without a message");
  if (!m && m.error().kind != wasm::Error::Kind::Malformed && m.error().kind != wasm::Error::Kind::Invalid)
    throw base::Panic("compiling refused a module for a reason of another phase");
  return 0;
}
