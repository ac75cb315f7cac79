/*
 * Decides where smart-object contents go on disk and writes them there. Both writers look up the
 * current file-access policy and branch on whether it has open set: if so, the bytes pass through
 * engine::file_access::write_file, otherwise through the ordinary atomic write or document save.
 * For the first case save_contents_file encodes the document in memory and hands the result to
 * write_contents_file.
 */
#include "contents_io.hpp"


#include <fmt/format.h>

#include "contents.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"

namespace ostrel::cmds::smart_cmds {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// The result can be empty, for example for "..", for "art/" or for a name made only of control
// characters.
std::string safe_file_name(std::string_view name) {
  std::string out;
  for (const char c : file_name_of(name)) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass as below
    // 0x20; the cast keeps them in the name.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  // Tested after the filtering, because two dots with a control character between them only become
  // ".." once it is dropped.
  if (out == "." || out == "..") out.clear();
  return out;
}

EngineResult<std::filesystem::path> link_target(std::string_view path) {
  const auto current = engine::doc_path::current();
  if (auto resolved = engine::link_path::resolve(path, current)) return std::move(*resolved);
  // Reached only when resolving failed; a relative path with no current document gets the message
  // that tells the user to save first.
  if (std::filesystem::path(std::string(path)).is_relative() && !current) {
    return fail(EngineError::failed(fmt::format(
        "{} is relative to the document's folder, and the document has not been saved yet", path)));
  }
  return fail(EngineError::failed(fmt::format("{} does not name a local file", path)));
}

EngineResult<void> write_contents_file(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes) {
  // A confined session writes inside the folder its policy opened, so a folder swapped for a link
  // meanwhile cannot lead the write elsewhere.
  if (const auto policy = engine::file_access::current(); policy && policy->open) {
    if (auto written = engine::file_access::write_file(path, bytes); !written)
      return fail(std::move(written.error().error));
    return {};
  }
  // The atomic write below does not go through write_file, so the policy is asked for write access
  // here first.
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Write); !allowed)
    return fail(std::move(allowed.error()));
  format::atomic::RealFs fs;
  if (auto written = format::atomic::atomic_write_with(fs, 0, 0, path, bytes, engine::file_access::reader_wait()); !written)
    return fail(EngineError::failed(written.error().message()));
  return {};
}

EngineResult<io::SavedFile> save_contents_file(const doc::Document& document,
                                               const std::filesystem::path& path, std::string_view shown,
                                               std::optional<std::uint64_t> memory_budget) {
  const auto policy = engine::file_access::current();
  if (!policy || !policy->open)
    return file_routines::save_doc_with(document, path.native(), shown, io::ExportOptions{}, memory_budget);
  // The policy's folder takes a file whole: it is weighed as a save is, and refused by the policy,
  // before anything is made.
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Write); !allowed)
    return fail(std::move(allowed.error()));
  io::ExportCallbacks callbacks;
  callbacks.memory_budget = memory_budget;
  callbacks.memory_facts = engine::allocation::WorkScope::facts();
  const auto refused = [&](const io::IoError& error) {
    return fail(EngineError::failed(fmt::format("{}: {}", shown, error.message())));
  };
  // Admission is weighed against the memory budget before export_with builds the encoded file, so
  // a save that is too large fails before that work.
  if (auto room = io::admit_save(document, path.native(), path.native(), {}, callbacks); !room)
    return refused(room.error());
  auto exported = io::export_with(document, path.native(), {}, callbacks);
  if (!exported) return refused(exported.error());
  // The policy still has open set, so this takes the write_file branch.
  if (auto written = write_contents_file(path, exported->bytes); !written)
    return fail(std::move(written.error()));
  return io::SavedFile{std::move(exported->warnings), exported->bytes.size()};
}

}  // namespace ostrel::cmds::smart_cmds
