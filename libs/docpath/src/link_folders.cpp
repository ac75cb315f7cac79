/*
 * Decides whether a link target lies in the document's folder or in one of a process-wide list of
 * folders. Both sides are first resolved through their symbolic links and then compared component
 * by component. The list is replaced whole under a mutex, and readers copy the shared pointer and
 * compare without the lock.
 */
#include "ostrel/docpath/link_folders.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace ostrel::docpath {
namespace {

namespace fs = std::filesystem;

// Never changed once installed, which is what lets readers use it after releasing the lock.
struct Folders {
  std::vector<fs::path> real;  // where each named folder really is, links resolved
};

std::mutex& guard() {
  static std::mutex m;
  return m;
}
// Null means no restriction, whereas an empty list admits only the document's own folder. Hold
// guard() while touching this pointer.
std::shared_ptr<const Folders>& installed() {
  static std::shared_ptr<const Folders> folders;
  return folders;
}

// The path with its links resolved as far as it exists: a link that leads out of a folder is
// judged by where it leads.
fs::path real_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

}  // namespace

// Whole components are compared, so /a/bc is not within /a/b. An empty folder would contain
// everything, which is why callers rule it out first.
bool lexically_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing separator of "/a/b/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

void set_link_folders(std::optional<std::vector<std::string>> folders) {
  std::shared_ptr<const Folders> next;
  if (folders) {
    auto made = std::make_shared<Folders>();
    for (const std::string& folder : *folders)
      if (!folder.empty()) made->real.push_back(real_path(folder));
    next = std::move(made);
  }
  // Taken only for the swap, after the slower file system work is done.
  const std::lock_guard lock(guard());
  installed() = std::move(next);
}

std::optional<std::string> outside_link_folders(const std::string& target,
                                                const std::optional<std::string>& document_folder) {
  std::shared_ptr<const Folders> folders;
  {
    const std::lock_guard lock(guard());
    folders = installed();
  }
  if (!folders) return std::nullopt;
  const fs::path real = real_path(target);
  if (document_folder && !document_folder->empty() && lexically_within(real, real_path(*document_folder)))
    return std::nullopt;
  for (const fs::path& folder : folders->real)
    if (lexically_within(real, folder)) return std::nullopt;
  return std::string("it lies outside the document's folder and the folders given with --link-root");
}

// Ignores the installed list; an empty folder contains nothing.
bool really_within(const std::string& target, const std::string& folder) {
  return !folder.empty() && lexically_within(real_path(target), real_path(folder));
}

}  // namespace ostrel::docpath
