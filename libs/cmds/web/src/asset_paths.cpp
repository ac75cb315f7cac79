// Output paths made from user text (layer names, slice names, an images folder). Every component is
// checked before the disk is touched; then the sub-folders are walked from a handle on the output
// folder, each opened relative to the one before with O_NOFOLLOW, and the file is written through
// the last handle. No symbolic link is ever followed below the output folder, and a link or rename
// racing with the walk cannot lead a write outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ostrel/base/utf8.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using engine::EngineResult;
using engine::fail;
using engine::file_access::OpenedFd;

namespace {

// Turns a folder and a relative path into a file that can be written, in two stages.
// `asset_output_path` splits and checks the text, creates the folders and returns an `AssetTarget`
// that holds an open handle on the last folder plus the file name. `AssetTarget::write` then fills
// a temporary file beside the target and renames it into place. Everything below the output folder
// goes through handles, and the path strings serve the access checks and messages. The remaining
// helpers build or adjust names before they get here.
constexpr std::string_view DEVICES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",    "COM3",     "COM4",  "COM5",
                                        "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",    "LPT3",     "LPT4",  "LPT5",
                                        "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$", "CLOCK$"};

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::string q(std::string_view text) { return base::debug_quoted(text); }

// Needs a single component with its separators already removed. Trailing spaces and dots, colons
// and device names are refused on every platform, so that the output can also be copied to
// Windows. A NUL would cut the name short at the system calls.
bool unsafe(std::string_view c) {
  return c.empty() || c == "." || c == ".." || c.back() == ' ' || c.back() == '.' ||
         c.find(':') != std::string_view::npos || c.find('\0') != std::string_view::npos ||
         is_windows_device_asset_name(c);
}

// The output folder's own components: repeated separators, a trailing one and "." disappear.
std::string rebuilt(std::string_view folder) {
  // "/a//b/./c/" becomes "/a/b/c", while ".." is kept. A leading separator is added first because
  // the loop drops the empty component before it. An empty folder, or one made of dots alone such
  // as "./", gives ".".
  std::string out = !folder.empty() && (folder.front() == '/' || folder.front() == '\\') ? "/" : "";
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = folder.size();
    const std::string_view c = folder.substr(start, end - start);
    if (!c.empty() && c != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += c;
    }
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

}  // namespace

bool is_windows_device_asset_name(std::string_view name) {
  // Windows reserves a device name whatever its extension or case, so "nul .png" is cut to "nul"
  // and compared as "NUL".
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() < 3) return false;
  std::string upper(base);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return std::find(std::begin(DEVICES), std::end(DEVICES), upper) != std::end(DEVICES);
}

std::string portable_generated_stem(std::string stem) {
  // "con" becomes "con_", which no longer matches a device.
  if (is_windows_device_asset_name(stem)) stem += '_';
  return stem;
}

std::string assets_dir(std::string_view document_path) {
  // Without a separator the folder part is empty and the name is joined to nothing.
  const std::size_t cut = document_path.find_last_of("/\\");
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : document_path.substr(0, cut);
  return file_routines::join(folder, file_routines::stem(document_path) + "-assets");
}

EngineResult<std::vector<std::string>> asset_path_components(std::string_view relative) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty components are kept, not skipped, so a leading, doubled or trailing separator is
  // refused, and so is an empty path. On success the list therefore holds at least one component,
  // which `asset_output_path` relies on when it takes the last one as the file name.
  while (true) {
    const std::size_t end = relative.find_first_of("/\\", start);
    const std::string_view c = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (unsafe(c)) return fail(other("asset path " + q(relative) + " has an unsafe component " + q(c)));
    out.emplace_back(c);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

EngineResult<AssetTarget> asset_output_path(std::string_view folder, std::string_view relative) {
  if (folder.empty()) return fail(other("image assets need an output directory"));
  auto components = asset_path_components(relative);
  if (!components) return fail(std::move(components.error()));
  // This path keeps the folder as the caller wrote it, while `at` below starts from the resolved
  // folder.
  std::string report(folder);
  for (const std::string& c : *components) {
    if (!report.empty() && report.back() != '/') report += '/';
    report += c;
  }

  const std::string dir = rebuilt(folder);
  const auto dir_error = [&](const std::string& why) {
    return fail(other("asset output directory " + q(folder) + ": " + why));
  };
  // The access check comes before `create_directories`, so a folder that is not allowed is not
  // created either.
  if (auto allowed = engine::file_access::check(dir, engine::file_access::Access::Write); !allowed)
    return fail(std::move(allowed.error()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return dir_error(ec.message());
  // Links in the output folder's own path are resolved here, once. The walk below starts from the
  // handle opened on the result.
  const std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec) return dir_error(ec.message());
  OpenedFd here(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (here.get() < 0) return dir_error(system_text(errno));

  std::string at = root.string();
  // Stops before the last component, which is the file. For "a/b/c.png" it walks "a" and "b".
  for (std::size_t i = 0; i + 1 < components->size(); ++i) {
    const std::string& c = (*components)[i];
    at += '/';
    at += c;
    struct stat st{};
    if (::fstatat(here.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int e = errno;
      if (e != ENOENT) return fail(other("asset folder " + at + ": " + system_text(e)));
      // EEXIST means someone else made the entry in the meantime. It is looked at again
      // afterwards, so a link or file that appeared this way still fails the checks below.
      if (::mkdirat(here.get(), c.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(other("asset folder " + at + ": " + system_text(errno)));
      if (::fstatat(here.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(other("asset folder " + at + ": " + system_text(errno)));
    }
    if (S_ISLNK(st.st_mode)) return fail(other("asset path " + q(relative) + " crosses a symlink at " + at));
    if (!S_ISDIR(st.st_mode)) return fail(other("asset path " + q(relative) + " has a non-directory at " + at));
    // The earlier look can be out of date by now, so O_NOFOLLOW and O_DIRECTORY repeat both checks
    // as part of the open itself.
    OpenedFd next(::openat(here.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // Swapped for a link or a file since it was looked at.
      const int e = errno;
      if (e == ELOOP) return fail(other("asset path " + q(relative) + " crosses a symlink at " + at));
      if (e == ENOTDIR) return fail(other("asset path " + q(relative) + " has a non-directory at " + at));
      return fail(other("asset folder " + at + ": " + system_text(e)));
    }
    // The next component is resolved from this handle, so renaming a parent folder cannot redirect
    // the walk.
    here = std::move(next);
  }

  const std::string& name = components->back();
  struct stat st{};
  // A missing file is fine, since `write` creates it. An existing one must be a regular file,
  // because the rename would replace whatever has that name.
  if (::fstatat(here.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(other("asset path " + q(relative) + ": " + system_text(errno)));
  } else if (S_ISLNK(st.st_mode)) {
    return fail(other("asset path " + q(relative) + " points to a symlink"));
  } else if (!S_ISREG(st.st_mode)) {
    return fail(other("asset path " + q(relative) + " is not a file"));
  }
  at += '/';
  at += name;
  return AssetTarget(std::move(here), name, base::utf8_lossy(at), base::utf8_lossy(report));
}

EngineResult<AssetTarget> web_derived_path(std::string_view folder, std::string_view relative) {
  // An empty folder means the current directory here, where `asset_output_path` would refuse it.
  return asset_output_path(folder.empty() ? std::string_view(".") : folder, relative);
}

EngineResult<void> AssetTarget::write(std::span<const std::uint8_t> bytes) const {
  if (auto allowed = engine::file_access::check(write_path_, engine::file_access::Access::Write); !allowed)
    return fail(std::move(allowed.error()));
  const int dir = folder_.get();
  format::atomic::remove_stale_temporaries_of(dir, name_);
  std::string temp;
  // The error number is passed in because `unlinkat` may overwrite errno. Use this only once the
  // temporary file exists.
  const auto failed = [&](std::string_view step, int error) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(other("cannot " + std::string(step) + " " + write_path_ + ": " + system_text(error)));
  };
  // Open, and so holding its lock, until it is the target.
  OpenedFd file(-1);
  do {
    temp = format::atomic::temp_name(name_);
    // O_EXCL and O_NOFOLLOW: the temporary name is ours alone, never a file someone placed there.
    file = OpenedFd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Returns without removing anything: no file was created, and if the name was taken it belongs
    // to someone else.
    if (file.get() < 0) return fail(other("cannot write " + write_path_ + ": " + system_text(errno)));
    // A name a clean-up took before the lock is no one's: the next one is made.
  } while (!format::atomic::hold_temporary(file.get()));
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop continues from `done`. An interrupted
  // call is repeated, and a result of 0 counts as an I/O error because it would otherwise loop
  // forever. With no bytes the target becomes an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The contents reach the disk before the name changes; in the other order a crash could leave
  // the target name on incomplete data.
  if (auto synced = format::atomic::sync_file(file.get()); !synced)
    return failed("write", EIO);
  // The rename swaps the file in one step, so readers see the old contents or the new. A link
  // placed at the target name since the check is itself replaced, not followed.
  if (::renameat(dir, temp.c_str(), dir, name_.c_str()) != 0) return failed("replace", errno);
  ::fsync(dir);
  return {};
}

}  // namespace ostrel::cmds::web_cmds
