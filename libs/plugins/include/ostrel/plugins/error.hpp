#pragma once
// The one error of the plug-in library. Each kind shows its detail behind a fixed prefix; users
// see the whole display text.

#include <cstdint>
#include <string>

namespace ostrel::plugins {

class Error {
 public:
  enum class Kind : std::uint8_t {
    InvalidModule,  // "not a valid plug-in module: {}"
    Abi,            // "plug-in ABI: {}"
    Manifest,       // "plug-in manifest: {}"
    Trapped,        // "plug-in trapped: {}"
    Budget,         // "plug-in exceeded its {}"
    Params,         // "plug-in parameters: {}"
    Failed,         // "plug-in failed: {}"
    NotInstalled,   // "no plug-in {} is installed", the detail being the id
    Io,             // the detail alone
  };

  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace ostrel::plugins
