#include "ostrel/automation/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <new>

#include <fmt/core.h>

#include "beneath.hpp"
#include "os.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/stream_target.hpp"

namespace ostrel::automation {
namespace {

constexpr std::size_t READ_CHUNK = 65'536;
constexpr std::string_view LINK_REASON = "symbolic links are not followed";

// The components of a path as the root comparison counts them: "." and empty ones drop out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = slash + 1;
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool reserved_device(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.empty()) return false;
  static constexpr std::array<std::string_view, 7> NAMES = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const std::string_view name : NAMES)
    if (iequals_ascii(stem, name)) return true;
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    const std::string_view prefix = stem.substr(0, 3);
    return iequals_ascii(prefix, "COM") || iequals_ascii(prefix, "LPT");
  }
  return false;
}

// Why the relative path breaks the policy, first failure first; nothing when it passes.
std::optional<std::string_view> policy_refusal(std::string_view path) {
  if (path.empty()) return "path is empty";
  if (path.find('\\') != std::string_view::npos) return "alternate separators are not allowed; use `/`";
  if (path.starts_with('/')) return "absolute paths are not allowed";
  if (path.find(':') != std::string_view::npos) return "drive, device and stream prefixes are not allowed";
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    if (last) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") return "parent traversal is not allowed";
    if (part == ".") return "`.` path components are not allowed";
    if (part.empty()) return "empty path components are not allowed";
    if (part.back() == '.' || part.back() == ' ') return "path components ending in a dot or space are not allowed";
    if (reserved_device(part)) return "reserved device names are not allowed";
    if (last) return std::nullopt;
    start = slash + 1;
  }
}

// A walk or open that failed: a link met on the way is the policy's refusal, anything else the
// operating system's failure of `operation`.
AutomationError walk_error(std::string_view operation, std::string_view path, int error) {
  if (error == ELOOP) return path_error(path, LINK_REASON);
  return file_error(operation, path, error);
}

std::string absolute_text(std::string_view text) {
  std::string joined;
  if (!text.starts_with('/')) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) throw std::filesystem::filesystem_error("current folder", ec);
    joined = cwd.string() + "/";
  }
  joined += text;
  std::string out;
  for (const std::string_view part : components(joined)) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

AutomationError path_error(std::string_view path, std::string_view reason) {
  return AutomationError::message(fmt::format("automation path rejected: {}: `{}`", reason, base::echoed_path(path)));
}

AutomationError file_error(std::string_view operation, std::string_view path, int error) {
  // The system's words for EFBIG ("File too large") name no limit; a full disk's need no help.
  const std::string why = error == EFBIG
                              ? fmt::format("the file is larger than the file-size limit ({})", os::message(error))
                              : os::message(error);
  return AutomationError::io(fmt::format("automation {} `{}` failed: {}", operation, base::echoed_path(path), why));
}

AutomationError no_read_authority() {
  return AutomationError::message("automation filesystem access is not granted: read authority is absent");
}

AutomationError no_write_authority() {
  return AutomationError::message("automation filesystem access is not granted: write authority is absent");
}

namespace {

// What is wrong with the text as a whole, judged before it is split or compared with a root. The
// walk hands each component to the system as a C string, which ends at the first NUL, so "..\0"
// would pass every component check as a plain name and then open as "..". Bytes that are not UTF-8
// (an overlong "." or "/" among them) are not text the component checks could judge.
std::optional<AutomationError> text_refusal(std::string_view path) {
  if (!base::is_utf8(path)) return AutomationError::message("automation paths must be valid UTF-8");
  // No file has a longer name, and the system would only refuse it after the walk began.
  if (path.size() >= base::PATH_BYTES)
    return path_error(path, fmt::format("paths of {} bytes or more are not allowed", base::PATH_BYTES));
  if (path.find('\0') != std::string_view::npos) return path_error(path, "NUL bytes are not allowed");
  // A line break, escape or other control character names no file a client means to name, and would
  // make the path read differently in logs and listings than it is opened.
  for (std::size_t k = 0; k < path.size(); ++k) {
    const auto c = static_cast<unsigned char>(path[k]);
    const bool c1 = c == 0xC2 && k + 1 < path.size() && static_cast<unsigned char>(path[k + 1]) >= 0x80 &&
                    static_cast<unsigned char>(path[k + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return path_error(path, "control characters are not allowed");
  }
  return std::nullopt;
}

}  // namespace

AutomationResult<std::string> relative_path(std::string_view path) {
  if (auto refused = text_refusal(path)) return fail(std::move(*refused));
  if (const auto reason = policy_refusal(path)) return fail(path_error(path, *reason));
  return std::string(path);
}

namespace {

// request_path, with refusals naming `shown`, the text as the client sent it.
AutomationResult<std::string> resolve(std::string_view path, std::string_view shown,
                                      const std::optional<RootCapability>& root) {
  if (auto refused = text_refusal(shown)) return fail(std::move(*refused));
  if (path.empty() || !root || !path.starts_with('/')) {
    if (const auto reason = policy_refusal(path)) return fail(path_error(shown, *reason));
    return std::string(path);
  }
  const std::vector<std::string_view> root_parts = components(root->path);
  const std::vector<std::string_view> parts = components(path);
  if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    return fail(path_error(shown, "absolute paths must be inside the automation root"));
  std::string rest;
  for (std::size_t k = root_parts.size(); k < parts.size(); ++k) {
    if (!rest.empty()) rest += '/';
    rest += parts[k];
  }
  // A trailing separator says the path names a folder. Dropped, it would let a file be written
  // under the folder's name; kept, the policy refuses it as it refuses the relative form.
  if (!rest.empty() && path.ends_with('/')) rest += '/';
  // The refusal names the client's text, not the remainder.
  if (const auto reason = policy_refusal(rest)) return fail(path_error(shown, *reason));
  return rest;
}

}  // namespace

AutomationResult<std::string> request_path(std::string_view path, const std::optional<RootCapability>& root) {
  return resolve(path, path, root);
}

AutomationResult<std::optional<RootCapability>> open_root(const std::optional<std::string>& text,
                                                          std::string_view role) {
  if (!text) return std::optional<RootCapability>();
  if (text->empty()) return fail(AutomationError::message(fmt::format("automation {} root is empty", role)));
  if (text->find('\0') != std::string::npos)
    return fail(AutomationError::io(fmt::format("cannot open automation {} root `{}`: {}", role, *text,
                                                "file name contained an unexpected NUL byte")));
  const int fd = ::open(text->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return fail(AutomationError::io(fmt::format("cannot open automation {} root `{}`: {}", role, *text, os::message(errno))));
  auto dir = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
  std::string absolute;
  try {
    absolute = absolute_text(*text);
  } catch (const std::filesystem::filesystem_error& e) {
    return fail(AutomationError::io(
        fmt::format("cannot resolve automation {} root `{}`: {}", role, *text, e.code().message())));
  }
  return std::optional<RootCapability>(RootCapability{std::move(absolute), std::move(dir)});
}

AutomationResult<AuthorizedWorkspace> AuthorizedWorkspace::open(const std::optional<std::string>& read_root,
                                                                const std::optional<std::string>& write_root) {
  auto read = open_root(read_root, "read");
  if (!read) return fail(std::move(read.error()));
  auto write = open_root(write_root, "write");
  if (!write) return fail(std::move(write.error()));
  AuthorizedWorkspace workspace;
  workspace.read_ = std::move(*read);
  workspace.write_ = std::move(*write);
  return workspace;
}

namespace {

// The folder beneath a root that holds the file a request names, opened without following a link
// on the way, and the file's name in it.
struct FolderOf {
  os::Fd fd;
  std::string name;
};

// `role` is "read" or "write", the root the path answers to.
AutomationResult<FolderOf> folder_of(const std::optional<RootCapability>& root, std::string_view path,
                                     std::string_view role, AutomationError (*no_authority)()) {
  auto relative = request_path(path, root);
  if (!relative) return fail(std::move(relative.error()));
  if (!root) return fail(no_authority());
  const beneath::Split parts = beneath::split(*relative);
  std::size_t opened = 0;
  auto folder = beneath::open_folder(*root->dir, parts.folders, false, &opened);
  if (!folder && folder.error() == ENOENT && opened < parts.folders.size()) {
    std::string missing;
    for (std::size_t k = 0; k <= opened; ++k) {
      if (k > 0) missing += '/';
      missing += parts.folders[k];
    }
    return fail(AutomationError::io(fmt::format("automation {} `{}` failed: the folder `{}` does not exist beneath the {} root",
                                                role, base::echoed_path(path), missing, role)));
  }
  if (!folder) return fail(walk_error(role, path, folder.error()));
  return FolderOf{std::move(*folder), std::string(parts.name)};
}

}  // namespace

namespace {

struct RegularFile {
  os::Fd fd;
  std::uint64_t size = 0;
};

// A regular file beneath the read root, opened for reading, with its length then.
AutomationResult<RegularFile> open_regular(const std::optional<RootCapability>& root, std::string_view path) {
  auto folder = folder_of(root, path, "read", no_read_authority);
  if (!folder) return fail(std::move(folder.error()));
  // Without O_NONBLOCK a FIFO would stall the open, and the server with it, until a writer came.
  auto file = beneath::open_at(folder->fd.get(), folder->name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return fail(walk_error("read", path, file.error()));
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail(file_error("read", path, errno));
  if (!S_ISREG(st.st_mode))
    return fail(AutomationError::message(fmt::format("automation read path is not a regular file: `{}`", base::echoed_path(path))));
  const int flags = ::fcntl(file->get(), F_GETFL);
  if (flags < 0 || ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(file_error("read", path, errno));
  return RegularFile{std::move(*file), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

AutomationResult<std::optional<base::MappedFile>> AuthorizedWorkspace::map(std::string_view path) const {
  auto file = open_regular(read_, path);
  if (!file) return fail(std::move(file.error()));
  return base::MappedFile::open_descriptor(file->fd.get(), false);
}

AutomationResult<std::vector<std::uint8_t>> AuthorizedWorkspace::read(std::string_view path) const {
  auto regular = open_regular(read_, path);
  if (!regular) return fail(std::move(regular.error()));
  const auto& file = regular->fd;
  const std::uint64_t observed = regular->size;
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, READ_CHUNK> chunk;
  for (;;) {
    const std::uint64_t missing = observed - bytes.size();
    // One byte more than is missing, so that growth shows without reading it in.
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(missing + 1, READ_CHUNK));
    const ssize_t n = ::read(file.get(), chunk.data(), ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AutomationError::io(fmt::format("automation read failed: {}", os::message(errno))));
    }
    if (n == 0) return bytes;
    if (static_cast<std::uint64_t>(n) > missing)
      return fail(AutomationError::message(
          fmt::format("automation file grew beyond its observed length of {} bytes", observed)));
    const std::size_t needed = bytes.size() + static_cast<std::size_t>(n);
    if (needed > bytes.capacity()) {
      const std::size_t grown = std::min<std::uint64_t>(std::max(needed, bytes.capacity() + bytes.capacity() / 2), observed);
      try {
        bytes.reserve(grown);
      } catch (const std::bad_alloc&) {
        return fail(AutomationError::io(
            fmt::format("automation read allocation failed: not enough memory for {} bytes", grown)));
      }
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

namespace {

// The link policy at the last component too: a link at the name would otherwise be renamed over,
// or written through to what it names.
AutomationResult<void> no_link_at(int dir, const std::string& name, std::string_view path) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fail(path_error(path, LINK_REASON));
  return {};
}

AutomationError stream_error(const format::IoError& error) { return AutomationError::io(error.message()); }

// A pipe or device beneath the root, opened as it stands with the walk's no-follow rule and without
// waiting for a reader; its writes are bounded as a server's are.
AutomationResult<std::unique_ptr<format::atomic::StreamOut>> open_stream(int dir, const std::string& name,
                                                                         std::string_view path) {
  auto file = beneath::open_at(dir, name, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) {
    if (file.error() == ELOOP) return fail(walk_error("write", path, file.error()));
    return fail(stream_error(format::atomic::StreamOut::open_error(file.error(), std::string(path))));
  }
  auto stream =
      format::atomic::StreamOut::adopt(file->release(), std::string(path), format::atomic::ReaderWait::Refuse);
  if (!stream) return fail(stream_error(stream.error()));
  return std::make_unique<format::atomic::StreamOut>(std::move(*stream));
}

}  // namespace

AutomationResult<void> AuthorizedWorkspace::writable(std::string_view path) const {
  auto folder = folder_of(write_, path, "write", no_write_authority);
  if (!folder) return fail(std::move(folder.error()));
  return no_link_at(folder->fd.get(), folder->name, path);
}

AutomationResult<std::unique_ptr<format::atomic::StreamOut>> AuthorizedWorkspace::stream_at(std::string_view path) const {
  auto folder = folder_of(write_, path, "write", no_write_authority);
  if (!folder) return fail(std::move(folder.error()));
  if (auto linked = no_link_at(folder->fd.get(), folder->name, path); !linked) return fail(std::move(linked.error()));
  auto reach = format::atomic::reach_beneath(folder->fd.get(), folder->name, std::string(path));
  if (!reach) return fail(AutomationError::message(reach.error().message()));
  if (*reach != format::atomic::Reach::Stream) return std::unique_ptr<format::atomic::StreamOut>();
  return open_stream(folder->fd.get(), folder->name, path);
}

AutomationResult<void> AuthorizedWorkspace::write(std::string_view path, std::span<const std::uint8_t> bytes) const {
  auto folder = folder_of(write_, path, "write", no_write_authority);
  if (!folder) return fail(std::move(folder.error()));
  const int dir = folder->fd.get();
  const std::string& name = folder->name;
  if (auto linked = no_link_at(dir, name, path); !linked) return fail(std::move(linked.error()));
  auto reach = format::atomic::reach_beneath(dir, name, std::string(path));
  if (!reach) return fail(AutomationError::message(reach.error().message()));
  if (*reach == format::atomic::Reach::Stream) {
    auto stream = open_stream(dir, name, path);
    if (!stream) return fail(std::move(stream.error()));
    if (auto written = (*stream)->write(bytes); !written) return fail(stream_error(written.error()));
    if (auto closed = (*stream)->close(); !closed) return fail(stream_error(closed.error()));
    return {};
  }
  auto file = replace(path);
  if (!file) return fail(std::move(file.error()));
  if (auto failed = file->append(bytes)) return fail(AutomationError::io(std::move(*failed)));
  return file->commit();
}

AutomationResult<WorkspaceFile> AuthorizedWorkspace::replace(std::string_view path) const {
  auto folder = folder_of(write_, path, "write", no_write_authority);
  if (!folder) return fail(std::move(folder.error()));
  const int dir = folder->fd.get();
  if (auto linked = no_link_at(dir, folder->name, path); !linked) return fail(std::move(linked.error()));
  format::atomic::remove_stale_temporaries_of(dir, folder->name);
  for (;;) {
    std::string temp = format::atomic::temp_name(folder->name);
    auto file = beneath::open_at(dir, temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file) return fail(walk_error("write", path, file.error()));
    // A name a clean-up took before the lock is no one's: the next one is made.
    if (!format::atomic::hold_temporary(file->get())) continue;
    return WorkspaceFile(folder->fd.release(), file->release(), std::move(folder->name), std::move(temp),
                         std::string(path));
  }
}

std::optional<std::uint64_t> AuthorizedWorkspace::free_bytes(std::string_view path) const {
  auto folder = folder_of(write_, path, "write", no_write_authority);
  if (!folder) return std::nullopt;
  struct statvfs st {};
  if (::fstatvfs(folder->fd.get(), &st) != 0) return std::nullopt;
  return base::sat_mul(std::uint64_t{st.f_bavail}, std::uint64_t{st.f_frsize});
}

WorkspaceFile::WorkspaceFile(int folder, int file, std::string name, std::string temp,
                             std::string shown) noexcept
    : FileTarget(file),
      folder_(folder),
      name_(std::move(name)),
      temp_(std::move(temp)),
      shown_(std::move(shown)),
      registered_(folder, temp_) {}

WorkspaceFile::WorkspaceFile(WorkspaceFile&& other) noexcept
    : FileTarget(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      shown_(std::move(other.shown_)),
      registered_(std::move(other.registered_)),
      done_(std::exchange(other.done_, true)) {}

WorkspaceFile::~WorkspaceFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && folder_ >= 0) (void)::unlinkat(folder_, temp_.c_str(), 0);
  registered_.release();
  if (folder_ >= 0) ::close(folder_);
}

std::optional<std::expected<int, std::string>> WorkspaceFile::scratch() {
  const std::expected<int, int> made = format::atomic::open_nameless_at(folder_, name_);
  if (!made) return std::unexpected(failed(made.error()));
  return *made;
}

std::string WorkspaceFile::failed(int error) const {
  return file_error(temp_ == name_ ? "write export" : "write", shown_, error).text();
}

AutomationResult<void> WorkspaceFile::commit() {
  const bool in_place = temp_ == name_;
  // A private file stays private when it is replaced.
  struct stat old {};
  if (!in_place && ::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(fd_, old.st_mode & 0777);
  int error = os::sync(fd_);
  if (in_place) {
    ::close(std::exchange(fd_, -1));
    if (error != 0) return fail(AutomationError::io(failed(error)));
    done_ = true;
    registered_.release();
    return {};
  }
  if (error == 0) {
    registered_.renaming();
    if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) error = errno;
  }
  // Closed only now: its lock says the temporary is a live save's until it is the target.
  ::close(std::exchange(fd_, -1));
  if (error != 0) return fail(AutomationError::io(failed(error)));
  done_ = true;
  registered_.renamed();
  if (auto synced = beneath::open_at(folder_, ".", O_RDONLY | O_DIRECTORY)) (void)os::sync(synced->get());
  return {};
}

AutomationResult<ExportSequence> AuthorizedWorkspace::export_sequence(std::string_view folder) const {
  auto relative = request_path(folder, write_);
  if (!relative) return fail(std::move(relative.error()));
  if (!write_) return fail(no_write_authority());
  beneath::Split parts = beneath::split(*relative);
  parts.folders.push_back(parts.name);
  auto made = beneath::open_folder(*write_->dir, parts.folders, true);
  if (!made) return fail(walk_error("mkdir", folder, made.error()));
  auto opened = beneath::open_at(made->get(), ".", O_RDONLY | O_DIRECTORY);
  if (!opened) return fail(walk_error("open export directory", folder, opened.error()));
  const int fd = opened->release();
  return ExportSequence(std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  }));
}

AutomationResult<std::shared_ptr<const int>> AuthorizedWorkspace::bundle_folder(std::string_view path) const {
  // One trailing separator is how a client names a folder; the rest of the text meets the policy.
  std::string_view folder = path;
  if (folder.ends_with('/')) folder.remove_suffix(1);
  auto relative = resolve(folder, path, write_);
  if (!relative) return fail(std::move(relative.error()));
  if (!write_) return fail(no_write_authority());
  beneath::Split parts = beneath::split(*relative);
  parts.folders.push_back(parts.name);
  auto made = beneath::open_folder(*write_->dir, parts.folders, true);
  if (!made) return fail(walk_error("mkdir", path, made.error()));
  auto opened = beneath::open_at(made->get(), ".", O_RDONLY | O_DIRECTORY);
  if (!opened) return fail(walk_error("open bundle folder", path, opened.error()));
  const int fd = opened->release();
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

ExportSequence::~ExportSequence() {
  if (dir_ && !written_.empty()) (void)cleanup();
}

AutomationResult<void> ExportSequence::write(std::string_view name, std::span<const std::uint8_t> bytes) {
  return write_with(name, [&](Put put) { return put(bytes); });
}

AutomationResult<void> ExportSequence::write_with(std::string_view name,
                                                  base::FunctionRef<AutomationResult<void>(Put)> fill) {
  auto file = create(name);
  if (!file) return fail(std::move(file.error()));
  const auto put = [&](std::span<const std::uint8_t> bytes) -> AutomationResult<void> {
    if (auto failed = file->append(bytes)) return fail(AutomationError::io(std::move(*failed)));
    return {};
  };
  if (auto filled = fill(put); !filled) return filled;
  return file->commit();
}

AutomationResult<WorkspaceFile> ExportSequence::create(std::string_view name) {
  if (auto checked = relative_path(name); !checked) return fail(std::move(checked.error()));
  if (name.find('/') != std::string_view::npos)
    return fail(path_error(name, "export filename must be a single component"));
  os::Fd folder(::fcntl(*dir_, F_DUPFD_CLOEXEC, 0));
  if (!folder) return fail(file_error("create export", name, errno));
  auto file = beneath::open_at(*dir_, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!file) return fail(walk_error("create export", name, file.error()));
  written_.emplace_back(name);
  // Made in place, as no file was there: nothing to rename, and cleanup() removes it if the export
  // fails.
  return WorkspaceFile(folder.release(), file->release(), std::string(name), std::string(name),
                       std::string(name));
}

AutomationResult<void> ExportSequence::cleanup() {
  std::vector<std::string> kept;
  std::string failures;
  for (std::string& name : written_) {
    if (::unlinkat(*dir_, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (!failures.empty()) failures += "; ";
    failures += fmt::format("{}: {}", name, os::message(errno));
    kept.push_back(std::move(name));
  }
  written_ = std::move(kept);
  if (failures.empty()) return {};
  return fail(AutomationError::io("export cleanup failed: " + failures));
}

}  // namespace ostrel::automation
