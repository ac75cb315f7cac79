/*
 * Passes fault lines to one process-wide sink, with standard error standing in while the stored
 * pointer is null.
 */
#include "fault_log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

namespace ostrel::engine::fault_log {
namespace {

// The precision bounds the read, since a string_view need not end in a NUL.
void to_stderr(std::string_view line) {
  std::fprintf(stderr, "ostrel: %.*s\n", static_cast<int>(line.size()), line.data());
}

std::atomic<Sink> current_sink{nullptr};

}  // namespace

// Loads the sink once, so a concurrent set_sink cannot change it between the null test and the
// call.
void write(std::string_view line) {
  Sink sink = current_sink.load();
  (sink ? sink : to_stderr)(line);
}

Sink set_sink(Sink sink) { return current_sink.exchange(sink); }

std::string library_unavailable(std::string_view command, std::string_view why) {
  return fmt::format("`{}` failed: {}; the document is unchanged", command, why);
}

}  // namespace ostrel::engine::fault_log
