#pragma once
// The sandbox of one run of plug-in code: the time budget shared by the bands of an application,
// a fresh instance, and the metered call through which every export is called.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/plugins/error.hpp"
#include "ostrel/plugins/plugin.hpp"
#include "ostrel/wasm/store.hpp"

namespace ostrel::plugins {

// The time budget of one load or application, and the first error any of its bands recorded:
// once failed, every check answers that error.
class Deadline {
 public:
  explicit Deadline(std::uint64_t ms);
  std::expected<void, Error> check() const;
  void abort(const Error& error) const;

 private:
  struct Slot {
    std::mutex lock;
    std::optional<Error> first;
  };
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<Slot> slot_;
};

// One instance of a plug-in's module, used by one thread.
struct Live {
  std::unique_ptr<wasm::Store> store;
  wasm::InstanceData* instance = nullptr;
  wasm::Extern memory;
  std::span<std::uint8_t> bytes() const { return store->memory_bytes(memory); }
};

std::expected<Live, Error> instantiate(const Plugin& plugin, const Deadline& deadline);
// The export as a function of exactly this type.
std::expected<wasm::Extern, Error> func(const Live& live, std::string_view name, const wasm::FuncType& type);
// Calls with `budget` fuel, handed out in slices so the deadline is read between them.
std::expected<std::vector<wasm::Value>, Error> call(const Plugin& plugin, Live& live, wasm::Extern f,
                                                    std::span<const wasm::Value> args, std::uint64_t budget,
                                                    const Deadline& deadline);
Error wasm_err(const wasm::Error& error);

constexpr std::uint64_t FUEL_SLICE = 20'000'000;

}  // namespace ostrel::plugins
