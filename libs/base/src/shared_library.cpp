#include "ostrel/base/shared_library.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/panic.hpp"

namespace ostrel::base {
namespace {

std::string loader_reason() {
  const char* why = ::dlerror();
  return why ? why : "unknown";
}

FileStanding standing_of(std::string path, const struct stat& st) {
  return FileStanding{std::move(path), static_cast<std::uint32_t>(st.st_uid),
                      static_cast<std::uint32_t>(st.st_mode)};
}

// Closes the descriptor on every way out but the one that keeps it.
struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int keep() { return std::exchange(fd, -1); }
};

enum class Entry { File, Folder, Link };

// Why the entry `f` of a file's chain is not to be trusted by a program whose file belongs to
// `program_owner`; nothing when it may be.
std::optional<std::string> untrusted_entry(const FileStanding& f, Entry kind, std::uint32_t program_owner) {
  const std::string subject = kind == Entry::File     ? std::string("it")
                              : kind == Entry::Folder ? fmt::format("the folder {}", f.path)
                                                      : fmt::format("the link {}", f.path);
  if (kind == Entry::File && !S_ISREG(f.mode)) return "it is not a regular file";
  if (kind == Entry::Folder && !S_ISDIR(f.mode)) return fmt::format("{} is not a folder", subject);
  if (f.owner != 0 && f.owner != program_owner) {
    if (program_owner == 0) return fmt::format("{} belongs to user {}, not to root", subject, f.owner);
    return fmt::format("{} belongs to user {}, neither root nor the program's owner (user {})", subject,
                       f.owner, program_owner);
  }
  // A link's own mode bits mean nothing: who may change it is who may change its folder.
  if (kind == Entry::Link) return std::nullopt;
  // In a sticky folder (/tmp) others may add entries of their own but can neither remove nor
  // rename ours, and whatever they add fails the owner test on the next link of the chain.
  const bool sticky_folder = kind == Entry::Folder && (f.mode & S_ISVTX) != 0;
  if ((f.mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder)
    return fmt::format("{} is writable by others than its owner (mode {:04o})", subject, f.mode & 07777);
  return std::nullopt;
}

// Why a module could not be reached: `untrusted` when what stands in its way could have been put
// there by someone else, else the system's reason.
struct Fault {
  bool untrusted;
  std::string why;
};

// `path` resolved from the root down: each folder is looked at before anything in it is opened and
// each link before it is followed, so that nothing someone else could have put on the way is
// followed or opened, a FIFO or a device planted as the module among them. The file reached,
// opened O_PATH (which reads nothing and waits for no writer), once it is found to be a regular
// file only root or the program's owner could have put there.
std::expected<Descriptor, Fault> reach_trusted_file(const std::string& path, std::uint32_t program_owner) {
  constexpr int MOST_LINKS = 40;  // the system's own bound on the links of one path
  const auto failed = [](int error) { return std::unexpected(Fault{false, std::strerror(error)}); };
  const auto untrusted = [](std::string why) { return std::unexpected(Fault{true, std::move(why)}); };
  std::vector<std::string> todo;  // the components still to resolve, the next one last
  const auto push_components = [&](std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('/', at), text.size());
      if (end > at) parts.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  // The folders from the root to where the walk is, each with its path.
  std::vector<std::pair<Descriptor, std::string>> folders;
  const auto from_root = [&]() -> std::optional<Fault> {
    folders.clear();
    Descriptor root{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    struct stat st {};
    if (root.fd < 0 || ::fstat(root.fd, &st) != 0) return Fault{false, std::strerror(errno)};
    if (auto why = untrusted_entry(standing_of("/", st), Entry::Folder, program_owner))
      return Fault{true, *why};
    folders.emplace_back(std::move(root), "/");
    return std::nullopt;
  };
  std::string absolute = path;
  if (!path.starts_with('/')) {
    std::error_code ec;
    absolute = std::filesystem::absolute(path, ec).string();
    if (ec) return failed(ec.value());
  }
  push_components(absolute);
  if (auto fault = from_root()) return std::unexpected(*fault);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const std::string& folder = folders.back().second;
    const std::string here = folder == "/" ? "/" + name : folder + "/" + name;
    Descriptor entry{::openat(folders.back().first.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (entry.fd < 0 || ::fstat(entry.fd, &st) != 0) return failed(errno);
    const FileStanding standing = standing_of(here, st);
    if (S_ISLNK(st.st_mode)) {
      if (auto why = untrusted_entry(standing, Entry::Link, program_owner)) return untrusted(*why);
      if (++links > MOST_LINKS) return failed(ELOOP);
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      const ssize_t length = ::readlinkat(entry.fd, "", target.data(), target.size());
      if (length < 0) return failed(errno);
      // A link made longer since it was looked at is not read in part.
      if (static_cast<std::size_t>(length) >= target.size()) return failed(ENAMETOOLONG);
      target.resize(static_cast<std::size_t>(length));
      push_components(target);
      if (target.starts_with('/'))
        if (auto fault = from_root()) return std::unexpected(*fault);
      continue;
    }
    if (todo.empty()) {
      if (auto why = untrusted_entry(standing, Entry::File, program_owner)) return untrusted(*why);
      return entry;
    }
    if (auto why = untrusted_entry(standing, Entry::Folder, program_owner)) return untrusted(*why);
    folders.emplace_back(std::move(entry), here);
  }
  // The path named a folder (the root, or one ending in "..").
  return untrusted("it is not a regular file");
}

}  // namespace

std::optional<std::string> untrusted_code(std::span<const FileStanding> chain, std::uint32_t program_owner) {
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (auto why = untrusted_entry(chain[i], i == 0 ? Entry::File : Entry::Folder, program_owner)) return why;
  return std::nullopt;
}

SharedLibrary::SharedLibrary(std::string_view what, std::string_view soname)
    : what_(what), path_(soname), handle_(nullptr) {
  // A path would bypass the check that open_checked makes.
  if (path_.find('/') != std::string::npos)
    throw Panic("the " + what_ + " " + path_ + " is a path, not a soname: it must be opened checked");
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_)
    throw LibraryUnavailable("the " + what_ + " " + path_ + " cannot be loaded: " + loader_reason());
}

namespace {

// The file at `path` reached for code of the program's own (reach_trusted_file, the program's
// owner from its own file); else the reason, naming it as "the <what> <path>" and saying that it
// "is not <done>" (untrusted) or "cannot be <done>".
std::expected<Descriptor, std::string> reach_own_code(std::string_view what, const std::string& path,
                                                      std::string_view done) {
  const std::string named = fmt::format("the {} {}", what, path);
  struct stat program {};
  if (::stat("/proc/self/exe", &program) != 0)
    return std::unexpected(fmt::format("{} is not {}: the program's own file cannot be examined", named, done));
  auto file = reach_trusted_file(path, static_cast<std::uint32_t>(program.st_uid));
  if (!file)
    return std::unexpected(fmt::format("{} {} {}: {}", named, file.error().untrusted ? "is not" : "cannot be", done,
                                       file.error().why));
  return std::move(*file);
}

}  // namespace

std::expected<int, std::string> open_trusted_program(std::string_view what, const std::string& path) {
  auto file = reach_own_code(what, path, "run");
  if (!file) return std::unexpected(std::move(file.error()));
  return file->keep();
}

std::expected<SharedLibrary, std::string> SharedLibrary::open_checked(std::string_view what,
                                                                      const std::string& path) {
  const std::string named = fmt::format("the {} {}", what, path);
  auto file = reach_own_code(what, path, "loaded");
  if (!file) return std::unexpected(std::move(file.error()));
  // The loader opens the very file looked at, through its descriptor.
  const std::string by_descriptor = fmt::format("/proc/self/fd/{}", file->fd);
  void* handle = ::dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("{} cannot be loaded: {}", named, loader_reason()));
  // The loader knows the module by that name from now on, and would take a later module opened
  // under the same number for this one: the number stays taken, as the module stays loaded.
  (void)file->keep();
  return SharedLibrary(std::string(what), path, handle);
}

void* SharedLibrary::find(const char* name) const {
  return ::dlsym(handle_, name);
}

void* SharedLibrary::symbol(const char* name) const {
  void* address = find(name);
  if (!address) throw LibraryUnavailable("the " + what_ + " " + path_ + " has no " + name);
  return address;
}

}  // namespace ostrel::base
