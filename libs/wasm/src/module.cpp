/*
 * Turns module bytes into an immutable, shared Module: decoding fills a ModuleData, validation and
 * compilation then work on that same object, and the accessors read from it.
 */
#include "ostrel/wasm/module.hpp"

#include "compile.hpp"
#include "decode.hpp"
#include "module_data.hpp"
#include "reader.hpp"

namespace ostrel::wasm {

std::expected<std::shared_ptr<const Module>, Error> Module::compile(std::span<const std::uint8_t> bytes,
                                                                    const ModuleLimits& limits) {
  try {
    auto data = std::make_unique<ModuleData>();
    decode(bytes, *data);
    validate_and_compile(bytes, *data, limits);
    return std::make_shared<const Module>(std::move(data));
  } catch (const Failure& f) {
    return std::unexpected(f.error);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{Error::Kind::Invalid, "the module is too large to compile"});
  }
}

Module::Module(std::unique_ptr<ModuleData> data) : data_(std::move(data)) {}
Module::~Module() = default;

const std::vector<Module::Import>& Module::imports() const noexcept { return data_->imports; }
const std::vector<Module::Export>& Module::exports() const noexcept { return data_->exports; }
// The index counts imported functions first. It selects a type index, which selects the signature,
// and at() throws std::out_of_range when either is past its vector.
const FuncType& Module::func_type(std::uint32_t index) const { return data_->types.at(data_->func_types.at(index)); }

}  // namespace ostrel::wasm
