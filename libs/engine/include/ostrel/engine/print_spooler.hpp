#pragma once
// A replacement for the system print spooler, installed by an embedding program (and by tests):
// given the spool request of the print commands it answers the spooler's text or an error text.

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::engine {

// The spool request; the print commands define it.
struct PrintJob;

using PrintSpoolerFn = std::function<std::expected<std::string, std::string>(const PrintJob&)>;
// Null: the system spooler.
using PrintSpooler = std::shared_ptr<const PrintSpoolerFn>;

}  // namespace ostrel::engine
