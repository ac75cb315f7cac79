#pragma once
// Printing: Print and Print One Copy (a one-page PDF written to a file, or spooled through lp, IPP
// or a spooler the embedding program installs), the printer queries, Package and Paths to
// Illustrator.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::engine {
class Installer;

// What a spooler installed in the session (Session::print_spooler) receives for one print.
struct PrintJob {
  std::span<const std::uint8_t> pdf;
  std::string document_name;
  std::optional<std::string> printer;
  std::optional<std::string> print_server;
  std::array<double, 2> paper{};  // points, after orientation
  std::uint32_t copies = 1;
  bool landscape = false;
};
}  // namespace ostrel::engine

namespace ostrel::cmds::print {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::print
