// Package: the document and the files its linked smart objects point to, gathered into one folder
// that can travel. The work is done on a copy in a scratch session; the open document is not
// touched. A link is copied only when it is an image file this program reads: a link stored in a
// document from elsewhere could otherwise name any file on this machine and have it copied out.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/doc_path.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

namespace fr = ostrel::file_routines;
// Gathers a document and its linked images under one folder named after the document, and returns
// a record of what was copied, missed or warned about. The layer walk comes first and leaves two
// lists: which stored path went to which file, and which layer must point to which file. Only then
// does the copy enter the scratch session, where the relinks run before the save, so that the
// saved document refers to the gathered files. A link that cannot be read is reported and passed
// over; a failed write, relink or save ends the command.
constexpr std::string_view ID = "file.package";

// Splits at both kinds of slash on every platform, since a stored link may use either:
// C:\art\logo.png and art/logo.png both give logo.png, and a path without a slash comes back
// whole.
std::string last_piece(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string output_folder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  std::string text = base::utf8_lossy(ec ? dir : absolute.string());
  // Two leading backslashes mark a network share, and such a path is left as it is.
  if (!text.starts_with("\\\\"))
    for (char& c : text)
      if (c == '\\') c = '/';
  return text;
}

}  // namespace

EngineResult<Value> package(Session& session, const Value& params) {
  const Value* dir = engine::params::member(params, "dir");
  if (!params.is_object() || !dir || !dir->is_string() || dir->get_ref<const std::string&>().empty())
    return engine::fail(engine::params::bad(ID, "missing \"dir\" (where to create the package folder)"));
  const std::string out = output_folder(dir->get<std::string>());
  const engine::DocState* state = session.active_doc();
  if (!state) return engine::fail(engine::EngineError::no_document());
  doc::Document copy = state->document();
  const std::optional<std::filesystem::path> doc_file = state->path;

  const std::string name = fr::stem(doc_file ? doc_file->string() : copy.name.str());
  const Value* f = engine::params::member(params, "format");
  const std::string format = f && f->is_string() ? f->get<std::string>() : std::string("ostrel");
  if (format != "ostrel" && format != "qelpak" && format != "psd" && format != "psb")
    return engine::fail(engine::params::bad(ID, fmt::format("unknown package format `{}` (ostrel|qelpak|psd|psb)", format)));
  // With the name Poster and the format psd, if sanitizing changes nothing, the document goes to
  // Poster/Poster.psd and the images to Poster/Links, both under the output folder.
  const std::string folder = fr::join(out, fr::sanitize(name));
  const std::string links_folder = fr::join(folder, "Links");

  Session scratch;
  std::vector<std::pair<std::string, std::string>> copied;
  std::vector<std::pair<doc::LayerId, std::string>> relinks;
  Value missing = Value::array(), warnings = Value::array();
  std::optional<std::filesystem::path> base;
  if (doc_file) base = doc_file->parent_path();
  for (const doc::WalkEntry& entry : copy.walk()) {
    const doc::SmartObject* smart = entry.layer->content.smart();
    const auto* linked = smart ? smart->source.linked() : nullptr;
    if (!linked) continue;
    const std::string& p = linked->path;
    // A second layer with the same stored path reuses the file already written and only needs its
    // own relink. Paths are compared as stored text, before they are resolved.
    if (const auto it = std::find_if(copied.begin(), copied.end(), [&](const auto& c) { return c.first == p; });
        it != copied.end()) {
      relinks.emplace_back(entry.layer->id, it->second);
      continue;
    }
    std::string file = last_piece(p);
    // Two links from different folders can share a file name. After a/logo.png has been copied as
    // logo.png, b/logo.png finds one entry in the list and becomes 1-logo.png instead of
    // overwriting it.
    if (std::any_of(copied.begin(), copied.end(), [&](const auto& c) { return last_piece(c.first) == file; }))
      file = fmt::format("{}-{}", copied.size(), file);
    const std::string target = fr::join(links_folder, file);
    auto resolved = io::doc_path::resolve(p, base);
    if (!resolved) {
      // The stored path is reported, not the resolved one, and once for each layer that uses it,
      // because only copied links are looked up above.
      missing.push_back(p);
      continue;
    }
    auto bytes = fr::read_file(*resolved);
    if (!bytes) {
      missing.push_back(p);
      continue;
    }
    // The import only tests that the bytes can be read as an image; its result is not used. What
    // gets written below is the source file's own bytes, not a new encoding of them.
    if (auto image = fr::import(scratch, resolved->string(), *bytes); !image) {
      warnings.push_back(fmt::format("the link `{}` is not an image file this program reads; it was not copied", p));
      missing.push_back(p);
      continue;
    }
    if (auto written = fr::write_file(target, *bytes); !written) return engine::fail(std::move(written.error()));
    copied.emplace_back(p, target);
    relinks.emplace_back(entry.layer->id, target);
  }

  // The document is moved away here, so the walk's layer pointers must not be used after this
  // line. The relinks therefore hold layer ids, which the commands below look up in the scratch
  // session.
  scratch.add_document(std::move(copy), doc_file);
  for (const auto& [layer, path] : relinks)
    if (auto done = scratch.execute("layer.smartObjects.relinkToFile", Value{{"layer", layer.value}, {"path", path}});
        !done)
      return engine::fail(std::move(done.error()));
  const std::string document_path = fr::join(folder, fr::sanitize(name) + "." + format);
  auto saved = fr::save_doc(scratch.active_doc()->document(), document_path, fr::SaveOpts::with_quality(std::nullopt));
  if (!saved) return engine::fail(std::move(saved.error()));
  for (std::string& w : *saved) warnings.push_back(std::move(w));
  Value links = Value::array();
  for (const auto& c : copied) links.push_back(c.second);
  return Value{{"folder", folder},
               {"document", document_path},
               {"links", std::move(links)},
               {"missing", std::move(missing)},
               {"warnings", std::move(warnings)}};
}

}  // namespace ostrel::cmds::print_cmds
