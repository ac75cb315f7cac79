#pragma once
// Where a linked file lies: a link path as a layer writes it, resolved against the folder of the
// document that holds it. This is the shared rule of the layered-document readers, kept here until
// they are built.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::engine::link_path {

// The absolute local path a link names; nothing for a link to another computer or a device, a URL
// other than a local file:// one, or a relative link of a document that was never saved. A
// relative document path is first made absolute against the current folder.
std::optional<std::filesystem::path> resolve(std::string_view link,
                                             const std::optional<std::filesystem::path>& document);

}  // namespace ostrel::engine::link_path
