#pragma once
// Which folders a document's links may lead into. The command line converts documents that come
// from anywhere with the user's own rights, so there a link is followed only beside the document
// (its folder and beneath) or beneath a folder the user named; a link elsewhere stays a link.
// Servers confine every path through their roots instead and leave this unset: then every local
// link is followed. Unlike the rest of this library it looks at the file system, to see where
// symbolic links lead.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::docpath {

// Sets the process-wide folders (none: no restriction). A relative folder is taken against the
// current folder now.
void set_link_folders(std::optional<std::vector<std::string>> folders);

// Nothing when the absolute path `target` may be followed for a document in `document_folder`,
// else why not: "it lies outside the document's folder and the folders given with --link-root".
std::optional<std::string> outside_link_folders(const std::string& target,
                                                const std::optional<std::string>& document_folder);

// Whether `path` lies in `folder` or beneath it, by their components alone.
bool lexically_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether `target` lies in `folder` or beneath it, both judged by where their symbolic links lead
// (as far as the path exists) and relative ones taken against the current folder.
bool really_within(const std::string& target, const std::string& folder);

}  // namespace ostrel::docpath
