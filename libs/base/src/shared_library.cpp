#include "ostrel/base/shared_library.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int keep() { return std::exchange(fd, -1); }
};

}  // namespace

std::optional<std::string> untrusted_code(std::span<const FileStanding> chain, std::uint32_t program_owner) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const FileStanding& f = chain[i];
    const std::string subject = i == 0 ? std::string("it") : fmt::format("the folder {}", f.path);
    if (i == 0 && !S_ISREG(f.mode)) return "it is not a regular file";
    if (i > 0 && !S_ISDIR(f.mode)) return fmt::format("{} is not a folder", subject);
    if (f.owner != 0 && f.owner != program_owner) {
      if (program_owner == 0) return fmt::format("{} belongs to user {}, not to root", subject, f.owner);
      return fmt::format("{} belongs to user {}, neither root nor the program's owner (user {})", subject,
                         f.owner, program_owner);
    }
    // In a sticky folder (/tmp) others may add entries of their own but can neither remove nor
    // rename ours, and whatever they add fails the owner test on the next link of the chain.
    const bool sticky_folder = i > 0 && (f.mode & S_ISVTX) != 0;
    if ((f.mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder)
      return fmt::format("{} is writable by others than its owner (mode {:04o})", subject, f.mode & 07777);
  }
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

std::expected<SharedLibrary, std::string> SharedLibrary::open_checked(std::string_view what,
                                                                      const std::string& path) {
  namespace fs = std::filesystem;
  const std::string named = fmt::format("the {} {}", what, path);
  const auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("{} is not loaded: {}", named, why));
  };
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0)
    return std::unexpected(fmt::format("{} cannot be loaded: {}", named, std::strerror(errno)));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return refused(std::strerror(errno));
  struct stat program {};
  if (::stat("/proc/self/exe", &program) != 0) return refused("the program's own file cannot be examined");

  // The folders of the file as opened, links and all resolved: the ones that decide who could
  // have put it there.
  const std::string by_descriptor = fmt::format("/proc/self/fd/{}", file.fd);
  std::error_code ec;
  const fs::path real = fs::read_symlink(by_descriptor, ec);
  if (ec || !real.is_absolute()) return refused("its folder cannot be told");
  std::vector<FileStanding> chain{standing_of(real.string(), st)};
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    struct stat f {};
    if (::lstat(folder.c_str(), &f) != 0)
      return refused(
          fmt::format("the folder {} cannot be examined: {}", folder.string(), std::strerror(errno)));
    chain.push_back(standing_of(folder.string(), f));
    if (folder == folder.root_path()) break;
  }
  if (auto why = untrusted_code(chain, static_cast<std::uint32_t>(program.st_uid))) return refused(*why);

  void* handle = ::dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("{} cannot be loaded: {}", named, loader_reason()));
  // The loader knows the module by that name from now on, and would take a later module opened
  // under the same number for this one: the number stays taken, as the module stays loaded.
  (void)file.keep();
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
