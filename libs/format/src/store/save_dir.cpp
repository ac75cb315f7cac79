#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

#include "ostrel/base/panic.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/format/store/writer.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::store {

namespace {

namespace fs = std::filesystem;

std::unexpected<FormatError> io_failure(const std::error_code& ec) {
  return std::unexpected(FormatError::io(IoError::from_errno(ec.value())));
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::unexpected<FormatError> os_failure() {
  return std::unexpected(FormatError::io(IoError::last_os_error()));
}

// Makes `name` in the root a real folder, created when nothing is there; a link is refused, never
// followed.
std::expected<void, FormatError> ensure_subfolder(int root_fd, const char* name, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return os_failure();
    if (::mkdirat(root_fd, name, 0777) != 0 && errno != EEXIST) return os_failure();
    if (::fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(unsafe_bundle_folder(shown));
  return {};
}

// Adds the object files of the folder to the inventory as "{prefix}/{name}". The listing's own file
// types tell links and regular files apart without a status query per entry.
std::expected<void, FormatError> take_inventory(int folder_fd, std::string_view prefix, const fs::path& shown,
                                                std::set<std::string>& inventory) {
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return os_failure();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
  if (!dir) {
    ::close(listing);
    return os_failure();
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return os_failure();
      return {};
    }
    const std::string_view file = entry->d_name;
    if (!is_object_file_name(file)) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) return std::unexpected(unsafe_bundle_entry(shown / file));
    if (type == DT_REG) inventory.insert(std::string(prefix) + "/" + std::string(file));
  }
}

// Object files written before their group is flushed and renamed: enough for the flushes of a
// group to share the disk's work, few enough to stay far from the limit on open files.
constexpr std::size_t STAGED_GROUP = 64;

// The outcome of reading an object file back.
enum class ReadBack { Matches, MustWrite };

std::expected<std::pair<ReadBack, PathSignature>, FormatError> read_back(int folder_fd, const char* name,
                                                                         const fs::path& path,
                                                                         std::span<const std::uint8_t> raw,
                                                                         const std::string& label) {
  const format::detail::UniqueFd file(
      ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) {
    if (errno == ENOENT) return std::pair{ReadBack::MustWrite, PathSignature{}};
    if (errno == ELOOP) return std::unexpected(unsafe_bundle_entry(path));
    return std::unexpected(FormatError::io(IoError::last_os_error()));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FormatError::io(IoError::last_os_error()));
  if (!S_ISREG(st.st_mode)) return std::pair{ReadBack::MustWrite, PathSignature{}};
  // A damaged or foreign file cannot make the save read more than a frame of this content can be.
  const std::uint64_t limit = sat_add(sat_add(raw.size(), raw.size() / 8), 4096);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::pair{ReadBack::MustWrite, PathSignature{}};
  thread_local std::vector<std::uint8_t> room;
  std::vector<std::uint8_t> own;
  std::vector<std::uint8_t>& data = limit < KEPT_ROOM ? room : own;
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have > limit) break;
      data.resize(std::min<std::uint64_t>(limit + 1, have + 65536));
    }
    const ssize_t got = ::read(fd, data.data() + have, data.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FormatError::io(IoError::last_os_error()));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > limit) return std::pair{ReadBack::MustWrite, PathSignature{}};
  data.resize(have);
  if (!content_matches(raw, data, label)) return std::pair{ReadBack::MustWrite, PathSignature{}};
  return std::pair{ReadBack::Matches, signature_of(st)};
}

}  // namespace

bool content_matches(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> stored,
                     std::string_view label) {
  // Read-backs decode into room the thread keeps, up to a size: one per save, every save.
  thread_local std::vector<std::uint8_t> room;
  std::vector<std::uint8_t> own;
  std::vector<std::uint8_t>& decoded = raw.size() <= KEPT_ROOM ? room : own;
  try {
    decoded.resize(raw.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!decompress_exact(stored, decoded, label)) return false;
  return hash_bytes(decoded) == hash_bytes(raw);
}

std::expected<void, FormatError> QelpakWriter::save_dir(const doc::Document& document, const fs::path& path,
                                                        const SaveOptions& options) {
  // A document that cannot be stored leaves no folder behind.
  auto prepared = prepare(document, options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  fs::path normal;
  for (const fs::path& part : path)
    if (!part.empty() && part != ".") normal /= part;
  if (normal.empty()) normal = path.is_absolute() ? fs::path("/") : fs::path(".");
  std::error_code ec;
  fs::create_directories(normal, ec);
  if (ec) return io_failure(ec);
  const fs::path root = fs::canonical(normal, ec);
  if (ec) return io_failure(ec);
  if (auto r = plain_directory_or_missing(root); !r) return r;
  const format::detail::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(unsafe_bundle_folder(root));
    return os_failure();
  }
  return write_dir_at(std::move(*prepared), dir.get(), root);
}

std::expected<void, FormatError> QelpakWriter::save_dir_at(const doc::Document& document, int folder_fd,
                                                           const fs::path& shown,
                                                           const SaveOptions& options) {
  auto prepared = prepare(document, options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return write_dir_at(std::move(*prepared), folder_fd, shown);
}

std::expected<void, FormatError> QelpakWriter::write_dir_at(Prepared prepared, int folder_fd,
                                                            const fs::path& shown) {
  // 1. The root.
  struct stat root_status {};
  if (::fstat(folder_fd, &root_status) != 0) return os_failure();
  if (!S_ISDIR(root_status.st_mode)) return std::unexpected(unsafe_bundle_folder(shown));

  // 2. Its folders, and the handles every later step goes through.
  for (const char* name : {"tiles", "blobs", "composite"})
    if (auto r = ensure_subfolder(folder_fd, name, shown / name); !r) return r;
  auto opened = BundleGc::open_at(folder_fd, shown);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const BundleGc& gc = *opened;

  // What saves killed half-way left in the bundle's folders.
  for (const int fd : {gc.root_fd(), gc.tiles_fd(), gc.blobs_fd(), gc.composite_fd()})
    atomic::remove_stale_temporaries(fd);

  // 3. The object files already there.
  std::set<std::string> inventory;
  if (auto r = take_inventory(gc.tiles_fd(), "tiles", shown / "tiles", inventory); !r) return r;
  if (auto r = take_inventory(gc.blobs_fd(), "blobs", shown / "blobs", inventory); !r) return r;

  // Where an entry lives: its folder's handle and its name there.
  const auto locate = [&](const std::string& entry) {
    const auto at = gc.locate(entry);
    if (!at) base::panic("not a bundle entry: " + entry);
    return std::pair{at->first, std::string(at->second)};
  };

  // 4. The fixed entries.
  for (const char* entry : {"manifest.json", "thumb.png", "composite/preview.png"}) {
    const auto [folder, name] = locate(entry);
    if (auto sig = signature_at(folder, name.c_str(), shown / entry); !sig)
      return std::unexpected(std::move(sig.error()));
  }

  // 6. Records of this folder, one generation older. A folder that took the place of the one the
  // records describe starts afresh.
  const auto device = static_cast<std::int64_t>(root_status.st_dev);
  const auto inode = static_cast<std::uint64_t>(root_status.st_ino);
  if (!verification || verification->root != shown || verification->device != device ||
      verification->inode != inode)
    verification = DirectoryVerificationCache{shown, device, inode, {}, 0};
  DirectoryVerificationCache& cache = *verification;
  if (cache.generation != std::numeric_limits<std::uint64_t>::max()) ++cache.generation;
  const std::uint64_t generation = cache.generation;

  // The manifest goes to the disk with the first objects; it replaces the old one last.
  auto manifest =
      stage_bundle_file_at(gc.root_fd(), "manifest.json", shown / "manifest.json", prepared.manifest);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // 7. Every object: trusted when its file is as last seen, verified by reading it back, or written.
  // One status query decides what a file is and whether it changed. Objects are written in groups
  // that reach the disk together, and their folders are flushed once at the end.
  std::uint64_t written = 0;
  std::vector<const std::pair<const std::string, Object>*> trusted;
  std::vector<std::pair<const std::string*, StagedBundleFile>> staged;
  bool wrote_tiles = false, wrote_blobs = false;
  const auto place_staged = [&]() -> std::expected<void, FormatError> {
    for (auto& [name, file] : staged) {
      if (auto p = place_bundle_file(file); !p) return p;
      const auto [folder, leaf] = locate(*name);
      auto after = signature_at(folder, leaf.c_str(), file.target());
      if (!after) return std::unexpected(std::move(after.error()));
      if (*after) {
        cache.verified.insert_or_assign(*name, Verified{generation, **after});
      } else {
        cache.verified.erase(*name);
      }
    }
    staged.clear();
    return {};
  };
  const auto write_object = [&](const std::string& name,
                                const Object& object) -> std::expected<void, FormatError> {
    const std::vector<std::uint8_t> frame = store::compressed(object);
    const auto [folder, leaf] = locate(name);
    auto file = stage_bundle_file_at(folder, leaf, shown / name, frame);
    if (!file) return std::unexpected(std::move(file.error()));
    written = sat_add(written, frame.size());
    (name.starts_with("tiles/") ? wrote_tiles : wrote_blobs) = true;
    staged.emplace_back(&name, std::move(*file));
    return staged.size() < STAGED_GROUP ? std::expected<void, FormatError>{} : place_staged();
  };
  const auto verify_or_write = [&](const std::string& name,
                                   const Object& object) -> std::expected<void, FormatError> {
    const auto [folder, leaf] = locate(name);
    auto checked = read_back(folder, leaf.c_str(), shown / name, payload(object), name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->first == ReadBack::Matches) {
      cache.verified.insert_or_assign(name, Verified{generation, checked->second});
      return {};
    }
    return write_object(name, object);
  };
  for (const auto& item : prepared.objects) {
    const auto& [name, object] = item;
    // Object entry names are "tiles/…" or "blobs/…", both prefixes six bytes long.
    auto sig = signature_at(name.starts_with("tiles/") ? gc.tiles_fd() : gc.blobs_fd(), name.c_str() + 6,
                            shown / name);
    if (!sig) return std::unexpected(std::move(sig.error()));
    const bool listed = inventory.contains(name);
    if (*sig && listed) {
      auto v = cache.verified.find(name);
      if (v != cache.verified.end() && v->second.signature == **sig) {
        trusted.push_back(&item);
        continue;
      }
    }
    auto done = listed ? verify_or_write(name, object) : write_object(name, object);
    if (!done) return done;
  }

  // 8. A rotating share of the trusted objects is read back, the longest unchecked first, so that
  // damage that left a file's status as it was is found in time. The share follows what the save
  // wrote, within the writer's budget, and is never less than one object: a small edit stays cheap.
  if (recheck_budget != 0 && !trusted.empty()) {
    std::ranges::sort(trusted, [&](const auto* a, const auto* b) {
      const std::uint64_t ca = cache.verified.at(a->first).checked_at;
      const std::uint64_t cb = cache.verified.at(b->first).checked_at;
      if (ca != cb) return ca < cb;
      return a->first < b->first;
    });
    const std::uint64_t budget = std::min(recheck_budget, written);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < trusted.size(); ++i) {
      const auto& [name, object] = *trusted[i];
      total = sat_add(total, cache.verified.at(name).signature.size);
      if (i > 0 && total > budget) break;
      if (auto done = verify_or_write(name, object); !done) return done;
    }
  }

  if (auto p = place_staged(); !p) return p;

  // 9. The images, always rewritten.
  bool wrote_composite = false;
  for (const auto& [name, bytes] : prepared.files) {
    const auto [folder, leaf] = locate(name);
    auto file = stage_bundle_file_at(folder, leaf, shown / name, bytes);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto p = place_bundle_file(*file); !p) return p;
    wrote_composite = wrote_composite || name.starts_with("composite/");
  }
  // Everything the manifest names is in place before the manifest is.
  if (wrote_tiles) sync_bundle_folder_at(gc.tiles_fd());
  if (wrote_blobs) sync_bundle_folder_at(gc.blobs_fd());
  if (wrote_composite) sync_bundle_folder_at(gc.composite_fd());

  // 10. Images the document no longer has.
  const auto drop_image = [&](const char* name) -> std::expected<void, FormatError> {
    auto removed = remove_bundle_entry(gc, name);
    if (!removed) {
      const auto* io = removed.error().get_if<FormatError::Io>();
      if (io && io->error.kind() == IoKind::NotFound) return {};
    }
    return removed;
  };
  const auto has = [&](std::string_view name) {
    return std::ranges::any_of(prepared.files, [&](const auto& file) { return file.first == name; });
  };
  if (!has("thumb.png"))
    if (auto r = drop_image("thumb.png"); !r) return r;
  if (!has("composite/preview.png"))
    if (auto r = drop_image("composite/preview.png"); !r) return r;

  // 11. From here the folder holds the new bundle.
  if (auto p = place_bundle_file(*manifest); !p) return p;
  sync_bundle_folder_at(gc.root_fd());

  // 12. Objects no longer referenced; one that cannot be removed stays and does no harm.
  for (const std::string& name : inventory) {
    if (prepared.objects.contains(name)) continue;
    (void)remove_bundle_entry(gc, name);
    cache.verified.erase(name);
  }
  return {};
}

}  // namespace ostrel::format::store
