#pragma once
// Opening paths beneath a folder handle without ever following a symbolic link: every folder on
// the way is opened relative to the one before it with O_NOFOLLOW, so neither a link nor a rename
// racing with the walk can lead outside the folder.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "os.hpp"

namespace ostrel::automation::beneath {

// A relative path that passed the policy: no empty, "." or ".." components.
struct Split {
  std::vector<std::string_view> folders;
  std::string_view name;  // the last component
};
Split split(std::string_view relative);

// The folder at the end of `folders`, opened as a handle for further *at calls; errno on failure,
// ELOOP when a component is a symbolic link. With `create`, missing folders are made (mode 0777
// less the file-creation mask). `opened`, when given, is set to how many of the folders were
// opened before a failure, so that a message can name the one that is missing.
std::expected<os::Fd, int> open_folder(int root, const std::vector<std::string_view>& folders, bool create,
                                       std::size_t* opened = nullptr);

// openat with O_NOFOLLOW added; ELOOP when the name is a symbolic link.
std::expected<os::Fd, int> open_at(int folder, std::string_view name, int flags, unsigned mode = 0);

}  // namespace ostrel::automation::beneath
