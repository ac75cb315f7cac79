#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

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

// Checks root/name as a real folder at its canonical place, creating it when nothing is there.
std::expected<void, FormatError> ensure_subfolder(const fs::path& root, const char* name, bool create) {
  const fs::path dir = root / name;
  if (auto r = plain_directory_or_missing(dir); !r) return r;
  std::error_code ec;
  if (create) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(FormatError::io(IoError::last_os_error()));
    }
    if (auto r = plain_directory_or_missing(dir); !r) return r;
  }
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return io_failure(ec);
  if (canonical != dir) return std::unexpected(unsafe_bundle_entry(dir));
  return {};
}

// Object files written before their group is flushed and renamed: enough for the flushes of a
// group to share the disk's work, few enough to stay far from the limit on open files.
constexpr std::size_t STAGED_GROUP = 64;

// The outcome of reading an object file back.
enum class ReadBack { Matches, MustWrite };

std::expected<std::pair<ReadBack, PathSignature>, FormatError> read_back(const fs::path& path,
                                                                         std::span<const std::uint8_t> raw,
                                                                         const std::string& label) {
  const format::detail::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
  // 1. The root.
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

  // 2. Its folders.
  for (const char* name : {"tiles", "blobs", "composite"})
    if (auto r = ensure_subfolder(root, name, true); !r) return r;

  // What saves killed half-way left in the bundle's folders, never through a link.
  if (const format::detail::UniqueFd root_fd(
          ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      root_fd.get() >= 0) {
    atomic::remove_stale_temporaries(root_fd.get());
    for (const char* name : {"tiles", "blobs", "composite"}) {
      const format::detail::UniqueFd fd(
          ::openat(root_fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() >= 0) atomic::remove_stale_temporaries(fd.get());
    }
  }

  // 3. The object files already there. The listing's own file types tell links and regular files
  // apart without a status query per entry.
  std::set<std::string> inventory;
  for (const char* name : {"tiles", "blobs"}) {
    if (auto r = ensure_subfolder(root, name, false); !r) return r;
    const fs::path dir = root / name;
    fs::directory_iterator it(dir, ec);
    if (ec) return io_failure(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return io_failure(ec);
      const std::string file = it->path().filename().string();
      if (!is_object_file_name(file)) continue;
      std::error_code kind;
      if (it->is_symlink(kind)) return std::unexpected(unsafe_bundle_entry(it->path()));
      if (kind) continue;  // vanished meanwhile
      if (it->is_regular_file(kind) && !kind) inventory.insert(std::string(name) + "/" + file);
    }
    if (ec) return io_failure(ec);
  }

  // 4. The fixed entries.
  for (const char* name : {"manifest.json", "thumb.png", "composite/preview.png"})
    if (auto r = validate_bundle_file(root, root / name); !r) return r;

  // 5.
  auto prepared = prepare(document, options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  // 6. Records of this folder, one generation older.
  if (!verification || verification->root != root) verification = DirectoryVerificationCache{root, {}, 0};
  DirectoryVerificationCache& cache = *verification;
  if (cache.generation != std::numeric_limits<std::uint64_t>::max()) ++cache.generation;
  const std::uint64_t generation = cache.generation;

  // The manifest goes to the disk with the first objects; it replaces the old one last.
  auto manifest = stage_bundle_file(root, root / "manifest.json", prepared->manifest);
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
      auto after = path_signature(file.target());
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
  const auto write_object = [&](const fs::path& target, const std::string& name,
                                const Object& object) -> std::expected<void, FormatError> {
    const std::vector<std::uint8_t> frame = store::compressed(object);
    auto file = stage_bundle_file(root, target, frame);
    if (!file) return std::unexpected(std::move(file.error()));
    written = sat_add(written, frame.size());
    (name.starts_with("tiles/") ? wrote_tiles : wrote_blobs) = true;
    staged.emplace_back(&name, std::move(*file));
    return staged.size() < STAGED_GROUP ? std::expected<void, FormatError>{} : place_staged();
  };
  const auto verify_or_write = [&](const fs::path& target, const std::string& name,
                                   const Object& object) -> std::expected<void, FormatError> {
    auto checked = read_back(target, payload(object), name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->first == ReadBack::Matches) {
      cache.verified.insert_or_assign(name, Verified{generation, checked->second});
      return {};
    }
    return write_object(target, name, object);
  };
  // The object folders are looked up once; each file is then one lookup in its folder. A folder
  // swapped meanwhile cannot redirect a write: every write checks its own path again.
  const format::detail::UniqueFd tiles_fd(
      ::open((root / "tiles").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const format::detail::UniqueFd blobs_fd(
      ::open((root / "blobs").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (tiles_fd.get() < 0 || blobs_fd.get() < 0)
    return std::unexpected(FormatError::io(IoError::last_os_error()));
  for (const auto& item : prepared->objects) {
    const auto& [name, object] = item;
    const fs::path target = root / name;
    // Object entry names are "tiles/…" or "blobs/…", both prefixes six bytes long.
    auto sig =
        signature_at(name.starts_with("tiles/") ? tiles_fd.get() : blobs_fd.get(), name.c_str() + 6, target);
    if (!sig) return std::unexpected(std::move(sig.error()));
    const bool listed = inventory.contains(name);
    if (*sig && listed) {
      auto v = cache.verified.find(name);
      if (v != cache.verified.end() && v->second.signature == **sig) {
        trusted.push_back(&item);
        continue;
      }
    }
    auto done = listed ? verify_or_write(target, name, object) : write_object(target, name, object);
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
      if (auto done = verify_or_write(root / name, name, object); !done) return done;
    }
  }

  if (auto p = place_staged(); !p) return p;

  // 9. The images, always rewritten.
  bool wrote_composite = false;
  for (const auto& [name, bytes] : prepared->files) {
    auto file = stage_bundle_file(root, root / name, bytes);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto p = place_bundle_file(*file); !p) return p;
    wrote_composite = wrote_composite || name.starts_with("composite/");
  }
  // Everything the manifest names is in place before the manifest is.
  if (wrote_tiles) sync_bundle_folder(root / "tiles");
  if (wrote_blobs) sync_bundle_folder(root / "blobs");
  if (wrote_composite) sync_bundle_folder(root / "composite");

  // 10. Images the document no longer has.
  auto gc = BundleGc::open(root);
  if (!gc) return std::unexpected(std::move(gc.error()));
  const auto drop_image = [&](const char* name) -> std::expected<void, FormatError> {
    const fs::path target = root / name;
    if (auto v = validate_bundle_file(root, target); !v) return v;
    auto removed = remove_bundle_file(root, target, *gc);
    if (!removed) {
      const auto* io = removed.error().get_if<FormatError::Io>();
      if (io && io->error.kind() == IoKind::NotFound) return {};
    }
    return removed;
  };
  if (!options.thumbnail)
    if (auto r = drop_image("thumb.png"); !r) return r;
  if (!options.preview)
    if (auto r = drop_image("composite/preview.png"); !r) return r;

  // 11. From here the folder holds the new bundle.
  if (auto p = place_bundle_file(*manifest); !p) return p;
  sync_bundle_folder(root);

  // 12. Objects no longer referenced; one that cannot be removed stays and does no harm.
  for (const std::string& name : inventory) {
    if (prepared->objects.contains(name)) continue;
    (void)remove_bundle_file(root, root / name, *gc);
    cache.verified.erase(name);
  }
  return {};
}

}  // namespace ostrel::format::store
