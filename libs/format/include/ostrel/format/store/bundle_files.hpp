#pragma once
// File steps of a folder bundle save. Nothing is ever written or removed through a symbolic link or
// outside the bundle folder, also when another program changes the folder during the save: paths
// are examined without following links, canonical paths are compared with the paths as built,
// targets are checked again right before the data is written and before the rename, and removals
// go through folder handles opened once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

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
// only, never through a final symbolic link and not inherited by child programs.
class BundleGc {
 public:
  static std::expected<BundleGc, FormatError> open(const std::filesystem::path& canonical_root);

  BundleGc(BundleGc&& other) noexcept;
  BundleGc& operator=(BundleGc&& other) noexcept;
  BundleGc(const BundleGc&) = delete;
  BundleGc& operator=(const BundleGc&) = delete;
  ~BundleGc();

  int root_fd() const noexcept { return fds_[0]; }
  int tiles_fd() const noexcept { return fds_[1]; }
  int blobs_fd() const noexcept { return fds_[2]; }
  int composite_fd() const noexcept { return fds_[3]; }

 private:
  BundleGc() = default;
  void close_all() noexcept;
  int fds_[4] = {-1, -1, -1, -1};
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

  const std::filesystem::path& target() const noexcept { return target_; }

 private:
  friend std::expected<StagedBundleFile, FormatError> stage_bundle_file(const std::filesystem::path&,
                                                                        const std::filesystem::path&,
                                                                        std::span<const std::uint8_t>);
  friend std::expected<void, FormatError> place_bundle_file(StagedBundleFile& staged);
  StagedBundleFile() = default;
  void drop() noexcept;

  std::filesystem::path root_, target_, temp_;
  int fd_ = -1;
};

std::expected<StagedBundleFile, FormatError> stage_bundle_file(const std::filesystem::path& canonical_root,
                                                               const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes);
// A failure leaves the target as it was and removes the temporary file.
std::expected<void, FormatError> place_bundle_file(StagedBundleFile& staged);
// Makes the renames placed in `folder` durable; a failure is ignored, as the files are in place.
void sync_bundle_folder(const std::filesystem::path& folder);

// Removes the preview, the thumbnail or an object file through the handles of `gc`; any other
// target is the unsupported "invalid bundle cleanup target: …".
std::expected<void, FormatError> remove_bundle_file(const std::filesystem::path& canonical_root,
                                                    const std::filesystem::path& target, const BundleGc& gc);

// Nothing there, or a regular file (a directory); anything else, a link included, is refused.
std::expected<void, FormatError> plain_file_or_missing(const std::filesystem::path& path);
std::expected<void, FormatError> plain_directory_or_missing(const std::filesystem::path& path);

// "refusing directory bundle save: {path} is a symlink or not a regular file" (an I/O error of the
// invalid-data kind).
FormatError unsafe_bundle_entry(const std::filesystem::path& path);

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
