#pragma once
// File steps of a folder bundle save. Nothing is ever written or removed through a symbolic link or
// outside the bundle folder, also when another program changes the folder during the save: a save
// works through handles of the bundle folder and its three subfolders, opened once without
// following a link, and creates, replaces and removes every file relative to them, so a folder
// renamed or swapped for a link meanwhile cannot redirect a step. The steps that take paths check
// them without following links and comparing canonical paths with the paths as built, then open
// the folder and go the same way.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/format/error.hpp"

struct stat;

namespace ostrel::format::store {

// The status fields that tell whether a file changed since it was last looked at.
struct PathSignature {
  struct Time {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const Time&) const = default;
  };
  std::uint64_t inode = 0;
  std::int64_t device = 0;
  Time changed;
  std::uint64_t size = 0;
  Time modified;
  bool operator==(const PathSignature&) const = default;
};

// Handles of the root folder and its "tiles", "blobs" and "composite" folders, opened for lookup
// only, never through a final symbolic link and not inherited by child programs. A folder save
// reaches every file through them.
class BundleGc {
 public:
  static std::expected<BundleGc, FormatError> open(const std::filesystem::path& canonical_root);
  // The subfolders of the folder open as `root_fd`, which must exist; `shown` is the root as
  // messages name it.
  static std::expected<BundleGc, FormatError> open_at(int root_fd, std::filesystem::path shown);

  BundleGc(BundleGc&& other) noexcept;
  BundleGc& operator=(BundleGc&& other) noexcept;
  BundleGc(const BundleGc&) = delete;
  BundleGc& operator=(const BundleGc&) = delete;
  ~BundleGc();

  int root_fd() const noexcept { return fds_[0]; }
  int tiles_fd() const noexcept { return fds_[1]; }
  int blobs_fd() const noexcept { return fds_[2]; }
  int composite_fd() const noexcept { return fds_[3]; }
  const std::filesystem::path& root() const noexcept { return root_; }

  // The folder handle and the file name of a bundle entry ("manifest.json", "tiles/{}.zst",
  // "composite/preview.png"…); nothing for a name that is not one file of the root or of a
  // subfolder.
  std::optional<std::pair<int, std::string_view>> locate(std::string_view entry) const noexcept;

 private:
  BundleGc() = default;
  void close_all() noexcept;
  int fds_[4] = {-1, -1, -1, -1};
  std::filesystem::path root_;
};

// The target must be a plain name in the root or in its "tiles", "blobs" or "composite" folder;
// that folder must be a real directory at its canonical place and the target a regular file or
// nothing.
std::expected<void, FormatError> validate_bundle_file(const std::filesystem::path& canonical_root,
                                                      const std::filesystem::path& target);

// Replaces the target atomically; a failure leaves it as it was and removes the temporary file.
std::expected<void, FormatError> write_bundle_file(const std::filesystem::path& canonical_root,
                                                   const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

// The steps of write_bundle_file taken apart, so that the files of one save reach the disk together
// instead of one flush of the disk after another: a file written beside its target and on its way
// to the disk, then placed (flushed and renamed over its target), then its folder flushed once for
// all the files placed in it. A staged file dropped unplaced has its temporary file removed.
class StagedBundleFile {
 public:
  StagedBundleFile(StagedBundleFile&& other) noexcept;
  StagedBundleFile& operator=(StagedBundleFile&& other) noexcept;
  StagedBundleFile(const StagedBundleFile&) = delete;
  StagedBundleFile& operator=(const StagedBundleFile&) = delete;
  ~StagedBundleFile();

  // The target as messages name it.
  const std::filesystem::path& target() const noexcept { return target_; }

 private:
  friend std::expected<StagedBundleFile, FormatError> stage_bundle_file_at(int, std::string_view,
                                                                           const std::filesystem::path&,
                                                                           std::span<const std::uint8_t>);
  friend std::expected<void, FormatError> place_bundle_file(StagedBundleFile& staged);
  StagedBundleFile() = default;
  void drop() noexcept;
  bool still_ours() const noexcept;

  std::filesystem::path target_;
  std::string name_, temp_;
  int folder_ = -1;  // a handle of its own on the target's folder
  int fd_ = -1;      // the temporary file
};

std::expected<StagedBundleFile, FormatError> stage_bundle_file(const std::filesystem::path& canonical_root,
                                                               const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes);
// The same for the file `name` of the folder open as `folder_fd`; `shown` is the target as
// messages name it.
std::expected<StagedBundleFile, FormatError> stage_bundle_file_at(int folder_fd, std::string_view name,
                                                                  const std::filesystem::path& shown,
                                                                  std::span<const std::uint8_t> bytes);
// A failure leaves the target as it was and removes the temporary file.
std::expected<void, FormatError> place_bundle_file(StagedBundleFile& staged);
// Makes the renames placed in `folder` durable; a failure is ignored, as the files are in place.
void sync_bundle_folder(const std::filesystem::path& folder);
void sync_bundle_folder_at(int folder_fd);

// Removes the preview, the thumbnail or an object file through the handles of `gc`; any other
// target is the unsupported "invalid bundle cleanup target: …".
std::expected<void, FormatError> remove_bundle_file(const std::filesystem::path& canonical_root,
                                                    const std::filesystem::path& target, const BundleGc& gc);
// The same for an entry name relative to the root ("thumb.png", "tiles/{}.zst"…); a link or another
// file that is not regular is refused.
std::expected<void, FormatError> remove_bundle_entry(const BundleGc& gc, std::string_view entry);

// Nothing there, or a regular file (a directory); anything else, a link included, is refused.
std::expected<void, FormatError> plain_file_or_missing(const std::filesystem::path& path);
std::expected<void, FormatError> plain_directory_or_missing(const std::filesystem::path& path);

// "refusing directory bundle save: {path} is a symlink or not a regular file" (an I/O error of the
// invalid-data kind).
FormatError unsafe_bundle_entry(const std::filesystem::path& path);
// The same ending in "is a symlink or not a directory", for a folder.
FormatError unsafe_bundle_folder(const std::filesystem::path& path);

// The signature of a file's status as the system gave it.
PathSignature signature_of(const struct ::stat& s);

// Nothing when no file is there; a folder or another non-regular file is refused.
std::expected<std::optional<PathSignature>, FormatError> path_signature(const std::filesystem::path& path);
// The same for the file `name` of the folder open as `folder_fd`, one lookup instead of a walk of
// the whole path; `path` is what a refusal names.
std::expected<std::optional<PathSignature>, FormatError> signature_at(int folder_fd, const char* name,
                                                                      const std::filesystem::path& path);

// 64 lowercase hex digits and ".zst": the only files of "tiles" and "blobs" a cleanup may remove.
bool is_object_file_name(std::string_view name) noexcept;

}  // namespace ostrel::format::store
