// The files the keyboard-shortcuts command writes: where its exports go, and a set of files replaced
// together, all or none, so that an interrupted export never leaves half a file or half a set behind.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/format/io_error.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

using base::json::Value;
namespace fs = std::filesystem;

std::string os_error(int code) {
  return format::IoError::from_errno(code).message();
}

// A new, empty file beside the target, its name made unique by the process id and a counter.
struct Sibling {
  // Begins with the full target path, so the file lies in the target's folder. A rename between
  // the two then stays on one file system, which is what lets it replace the target in a single
  // step.
  std::string path;
  // Whoever receives the Sibling must close this descriptor; nothing here does it on destruction.
  int fd = -1;
};
// For the target "a.kys", process 812 and the tag "tmp", the first name tried is
// "a.kys.812-0.ostrel-tmp". A taken name moves on to the next number, up to 999.
std::expected<Sibling, std::string> sibling(const std::string& target, std::string_view tag) {
  for (int n = 0; n <= 999; ++n) {
    std::string path = fmt::format("{}.{}-{}.ostrel-{}", target, ::getpid(), n, tag);
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so no other file is
    // ever truncated or reused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return Sibling{std::move(path), fd};
    // Only a taken name is worth another try; a missing folder or a denied permission would fail
    // for the other numbers too.
    if (errno != EEXIST) return std::unexpected(os_error(errno));
  }
  return std::unexpected(std::string("no free name beside it"));
}

// write() may accept fewer bytes than asked, so the loop continues from where it stopped. The
// fsync comes before the caller renames the file, so that the final name does not end up on data
// that never reached the disk. The descriptor stays open for the caller to close.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return {};
}

std::expected<void, std::string> rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

// Two paths name one file when their folders resolve alike and their names agree but for case,
// as on file systems that ignore case.
std::string path_key(const std::string& path) {
  // The file may not exist yet, so only its folder is resolved. "out.html" and "./Out.HTML" both
  // give the current folder plus "out.html", and so count as one file.
  const fs::path p(path);
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::path resolved = fs::canonical(parent, ec);
  if (ec) resolved = parent;
  return engine::commands::lower_case((resolved / p.filename()).string());
}

// The target points into the caller's file entries, which must outlive this record. An absent
// backup means that no file stood at the target before.
struct Replaced {
  const std::string* target;
  std::optional<std::string> backup;
};

// Puts back what was replaced, the last first; the note names backups that could not be moved back.
std::string roll_back(const std::vector<Replaced>& replaced) {
  std::vector<std::string> lost;
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    // Without a backup the target is new, so undoing the step means deleting it.
    if (!it->backup) {
      remove_file(*it->target);
    } else if (!rename_file(*it->backup, *it->target)) {
      lost.push_back(fmt::format("the previous {} is at {}", *it->target, *it->backup));
    }
  }
  return lost.empty() ? std::string() : fmt::format(" ({})", fmt::join(lost, "; "));
}

// lstat does not follow links, so even a dangling symbolic link counts as present and is moved
// aside, ready to be put back.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A rename changes the folder, not the file, so the folder needs its own fsync to make it last.
// Failure is ignored because the files are already in place.
void sync_folder(const std::string& target) {
  fs::path parent = fs::path(target).parent_path();
  if (parent.empty()) parent = ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// An absent value, null or false asks for no file. True, or an object without a path, asks for the
// content in the reply, and {"path": "a.kys"} asks for that file. A blank path is refused.
EngineResult<FileTarget> file_target(const Value* value) {
  if (!value || value->is_null() || *value == false) return FileTarget{};
  if (*value == true) return FileTarget{FileTarget::Kind::Reply, {}};
  if (value->is_object()) {
    const Value* path = engine::params::member(*value, "path");
    if (!path || path->is_null()) return FileTarget{FileTarget::Kind::Reply, {}};
    if (path->is_string() && !engine::white_space::is_blank(path->get_ref<const std::string&>()))
      return FileTarget{FileTarget::Kind::Path, path->get<std::string>()};
    return std::unexpected(engine::params::bad(SHORTCUTS_ID, "`path` must be a non-empty string"));
  }
  return std::unexpected(engine::params::bad(SHORTCUTS_ID, "expected true or {\"path\": …}"));
}

std::expected<void, std::string> write_files_atomically(std::span<const FileEntry> files) {
  if (files.empty()) return {};
  std::vector<std::string> keys;
  for (const FileEntry& f : files) keys.push_back(path_key(f.target));
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j)
      if (keys[i] == keys[j])
        return std::unexpected(fmt::format("{}: two exports to the same file", files[i].target));

  // Moving a pipe or device aside and renaming a file over it would leave a plain file in its place.
  std::vector<bool> streams;
  for (const FileEntry& f : files) {
    auto reach = format::atomic::reach_at(f.target);
    if (!reach) return std::unexpected(reach.error().message());
    streams.push_back(*reach == format::atomic::Reach::Stream);
  }

  // Runs parallel to the files: a stream gets an empty name so that temporaries[i] still belongs
  // to files[i].
  std::vector<std::string> temporaries;
  const auto drop_temporaries = [&] {
    for (const std::string& t : temporaries)
      if (!t.empty()) remove_file(t);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntry& f = files[i];
    if (streams[i]) {
      temporaries.emplace_back();
      continue;
    }
    auto tmp = sibling(f.target, "tmp");
    if (!tmp) {
      drop_temporaries();
      return std::unexpected(fmt::format("{}: {}", f.target, tmp.error()));
    }
    // Recorded before writing, so that a failed write removes this file as well.
    temporaries.push_back(tmp->path);
    auto written = write_all(tmp->fd, f.bytes);
    ::close(tmp->fd);
    if (!written) {
      drop_temporaries();
      return std::unexpected(fmt::format("{}: {}", f.target, written.error()));
    }
  }

  // No target is touched until all temporary files are complete. From here on, each failure undoes
  // the replacements already made.
  std::vector<Replaced> replaced;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (streams[i]) continue;
    const std::string& target = files[i].target;
    std::optional<std::string> backup;
    if (exists(target)) {
      auto bak = sibling(target, "bak");
      if (!bak) {
        const std::string note = roll_back(replaced);
        drop_temporaries();
        return std::unexpected(fmt::format("{}: {}{}", target, bak.error(), note));
      }
      ::close(bak->fd);
      // The empty backup file only reserved its name; this rename puts the old target over it.
      if (auto moved = rename_file(target, bak->path); !moved) {
        remove_file(bak->path);
        const std::string note = roll_back(replaced);
        drop_temporaries();
        return std::unexpected(fmt::format("{}: {}{}", target, moved.error(), note));
      }
      backup = std::move(bak->path);
    }
    if (auto placed = rename_file(temporaries[i], target); !placed) {
      std::string note = roll_back(replaced);
      // The current target is not in the replaced list yet, so roll_back() did not restore it and
      // it has to be moved back here.
      if (backup && !rename_file(*backup, target)) {
        const std::string lost = fmt::format("the previous {} is at {}", target, *backup);
        // Extends an existing note inside its bracket: " (a)" loses its last character and becomes
        // " (a; b)".
        note =
            note.empty() ? fmt::format(" ({})", lost) : note.substr(0, note.size() - 1) + "; " + lost + ")";
      }
      drop_temporaries();
      return std::unexpected(fmt::format("{}: {}{}", target, placed.error(), note));
    }
    replaced.push_back(Replaced{&target, std::move(backup)});
  }
  // Streams come last because bytes sent to a pipe cannot be taken back, whereas the plain files
  // can still be rolled back if sending fails.
  const auto wait = engine::file_access::reader_wait();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!streams[i]) continue;
    if (auto sent = format::atomic::write_stream(files[i].target, files[i].bytes, [](float) {}, wait);
        !sent)
      return std::unexpected(fmt::format("{}{}", sent.error().message(), roll_back(replaced)));
  }
  // The backups go only now, after the last step that can fail.
  for (const Replaced& r : replaced) {
    if (r.backup) remove_file(*r.backup);
    sync_folder(*r.target);
  }
  return {};
}

}  // namespace ostrel::cmds::prefs_cmds
