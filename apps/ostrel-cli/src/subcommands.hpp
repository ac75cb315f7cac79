#pragma once
// The table of subcommands: each row's flags and its handler.

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "args.hpp"
#include "writer.hpp"

namespace ostrel::cli {

// Success, or the message that the front end prints as "error: {}" with exit code 1.
using HandlerResult = std::expected<void, std::string>;
using Handler = HandlerResult (*)(const Args& args, Writer& out, Writer& err);

struct Subcommand {
  std::string_view name;
  std::span<const std::string_view> valued_flags;
  std::span<const std::string_view> switch_flags;
  Handler handler;
};

extern const std::array<Subcommand, 8> SUBCOMMANDS;

}  // namespace ostrel::cli
