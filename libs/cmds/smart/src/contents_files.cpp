/*
 * Checks a command's parameters, obtains or writes the bytes involved, and passes a new source to
 * set_shared_source, the one place here where a source is changed. That function finds the
 * instances by their shared contents_id, re-renders them inside a single session edit and then
 * forgets the matching smart_children. The two update commands keep the source and only re-render,
 * while export_contents reads the document without editing it. File reads, decoding and file
 * writes that a command does itself come before the edit, so a failure there leaves the document
 * as it was.
 */
#include "contents_files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "contents.hpp"
#include "contents_io.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/read.hpp"
#include "render.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// An empty string is refused just like a missing or non-string path, so callers can rely on having
// some text.
EngineResult<std::string> path_param(std::string_view id, const Value& params) {
  const Value* path = engine::params::member(params, "path");
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty())
    return fail(engine::params::bad(id, "pass `path`"));
  return path->get<std::string>();
}

// The layer named by `layer` (else the active one), in the active document, as a smart object.
EngineResult<doc::LayerId> smart_target(const Session& session, const Value& params) {
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*target);
  if (!layer) return fail(EngineError::no_such_layer(*target));
  if (!layer->content.smart()) return fail(EngineError::failed("the layer is not a smart object"));
  return *target;
}

Value ids_of(const std::vector<doc::LayerId>& ids) {
  Value out = Value::array();
  for (const doc::LayerId id : ids) out.push_back(id.value);
  return out;
}

}  // namespace

// "a/Photo.JPEG" gives "jpg", "a.tar.gz" gives "gz" and ".psd" gives none. A trailing dot, as in
// "photo.", gives an empty extension, which is a value and not the same as none.
std::optional<std::string> export_extension(std::string_view path) {
  const std::string_view name = file_name_of(path);
  // The last dot of ".." is at index 1, so the test for a leading dot below would let it through
  // with an empty extension.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    // Only ASCII letters are folded, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "jpeg") return "jpg";
  if (ext == "tiff") return "tif";
  if (ext == "qelpak") return "ostrel";
  return ext;
}

EngineResult<Value> set_shared_source(Session& session, doc::LayerId target, std::string_view label,
                                      bool keep_psd, const doc::SmartSource& source) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  // These two live outside the edit because the clean-up and the reply after it need what the edit
  // found.
  std::uint64_t contents_id = 0;
  std::vector<doc::LayerId> instances;
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const doc::Layer* layer = d.layer(target);
    if (!layer) return fail(EngineError::no_such_layer(target));
    const doc::SmartObject* smart = layer->content.smart();
    if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
    // The id comes from the document being edited, and it selects the target's fellow instances in
    // the walk below.
    contents_id = smart->contents_id;
    // The ids are collected before a layer is touched, so the walk does not run over a tree that
    // is being changed.
    for (const doc::WalkEntry& e : d.walk()) {
      if (const auto* s = e.layer->content.smart(); s && s->contents_id == contents_id)
        instances.push_back(e.layer->id);
    }
    for (const doc::LayerId id : instances) {
      doc::Layer* instance = d.layer_mut(id);
      instance->content.smart()->source = source;
      if (!keep_psd) detach_psd(*instance);
      // The first instance that can't be rendered ends the edit with its error, and the function
      // then returns before smart_children is touched.
      if (auto shown = refresh_or_fail(d, id); !shown) return fail(std::move(shown.error()));
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // A child opened from these instances no longer describes them: saving it must not undo this.
  const std::uint64_t doc_id = session.active_doc()->document().id;
  // Both ids must match: a child with the same contents id but another parent document stays in
  // the list.
  std::erase_if(session.smart_children,
                [&](const engine::SmartChild& c) { return c.parent == doc_id && c.contents == contents_id; });
  return Value{{"layer", target.value}, {"instances", ids_of(instances)}};
}

// Decoding serves purely as a test: the opened document is discarded and the original bytes are
// embedded. It runs before the edit, so bytes that don't decode change no layer.
EngineResult<Value> replace_contents_bytes(Session& session, doc::LayerId target, std::string name,
                                           doc::SharedBytes bytes) {
  if (auto opened = decode_source(name, *bytes); !opened) return fail(std::move(opened.error()));
  return set_shared_source(session, target, "Replace Contents", false,
                           doc::SmartSource::Embedded{std::move(name), std::move(bytes)});
}

// The file is read before the layer is looked up, so an unreadable path is reported ahead of a bad
// layer. Whether the layer is a smart object is found out last, inside set_shared_source.
EngineResult<Value> replace_contents(Session& session, const Value& params) {
  auto path = path_param("layer.smartObjects.replaceContents", params);
  if (!path) return fail(std::move(path.error()));
  auto bytes = format::read::read_file_with(*path, READ_PIECE);
  if (!bytes)
    return fail(EngineError::failed(fmt::format("can't read {}: {}", *path, bytes.error().message())));
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  return replace_contents_bytes(session, *target, std::string(file_name_of(*path)),
                                doc::share_bytes(std::move(*bytes)));
}

EngineResult<Value> relink_to_file(Session& session, const Value& params) {
  auto path = path_param("layer.smartObjects.relinkToFile", params);
  if (!path) return fail(std::move(path.error()));
  auto target = smart_target(session, params);
  if (!target) return fail(std::move(target.error()));
  // The file is read by the re-render, resolved and checked like every linked file.
  return set_shared_source(session, *target, "Relink to File", false, doc::SmartSource::Linked{*path});
}

// Re-renders the target layer alone; other instances of the same contents are not visited.
EngineResult<Value> update_modified_content(Session& session, const Value& params) {
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit("Update Modified Content", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    return refresh_or_fail(d, *target);
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", target->value}};
}

EngineResult<Value> update_all_modified_content(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Linked layers are listed from the document before the edit starts. Instances are not merged,
  // so two layers sharing one linked source are both refreshed.
  std::vector<doc::LayerId> linked;
  for (const doc::WalkEntry& e : state->document().walk()) {
    if (const auto* s = e.layer->content.smart(); s && s->source.linked()) linked.push_back(e.layer->id);
  }
  std::vector<doc::LayerId> updated;
  auto done = session.edit("Update All Modified Content",
                           [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             for (const doc::LayerId id : linked) {
                               auto shown = refresh(d, id);
                               if (!shown) return fail(std::move(shown.error()));
                               // A refresh can succeed and still report false; such a layer is
                               // left out of the reply, while an error stops the whole command.
                               if (*shown) updated.push_back(id);
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"updated", ids_of(updated)}};
}

EngineResult<Value> convert_to_embedded(Session& session, const Value& params) {
  auto target = smart_target(session, params);
  if (!target) return fail(std::move(target.error()));
  const doc::Document& d = session.active_doc()->document();
  const doc::SmartSource& source = d.layer(*target)->content.smart()->source;
  // The bytes and the name are taken out of the document first, because the source referred to
  // here is replaced during set_shared_source.
  auto found = source_bytes(d.metadata, source);
  if (!found) return fail(EngineError::failed("the linked file can't be read"));
  // A Photoshop-carried item names itself; the name is kept only as a file name.
  std::string name = source.embedded() ? std::move(found->file_name) : safe_file_name(found->file_name);
  // This is the one command that passes keep_psd as true, so detach_psd is not run on the
  // instances.
  return set_shared_source(session, *target, "Convert to Embedded", true,
                           doc::SmartSource::Embedded{std::move(name), std::move(found->bytes)});
}

EngineResult<Value> convert_to_linked(Session& session, const Value& params) {
  auto path = path_param("layer.smartObjects.convertToLinked", params);
  if (!path) return fail(std::move(path.error()));
  auto target = smart_target(session, params);
  if (!target) return fail(std::move(target.error()));
  const doc::Document& d = session.active_doc()->document();
  // The bytes are fetched before anything is written, so unavailable contents leave no file
  // behind.
  auto found = source_bytes(d.metadata, d.layer(*target)->content.smart()->source);
  if (!found) return fail(EngineError::failed("the smart object's contents are unavailable"));
  // Written where the stored link will lead, so the link names the file written here.
  auto written_at = link_target(*path);
  if (!written_at) return fail(std::move(written_at.error()));
  // The file has to exist before the source changes, since the re-render inside set_shared_source
  // reads it through the new link. With a document in /art and the path "links/logo.png", the
  // bytes go to /art/links/logo.png while the link keeps the short text.
  if (auto written = write_contents_file(*written_at, *found->bytes); !written)
    return fail(std::move(written.error()));
  return set_shared_source(session, *target, "Convert to Linked", false, doc::SmartSource::Linked{*path});
}

EngineResult<Value> export_contents(Session& session, const Value& params) {
  auto path = path_param("layer.smartObjects.exportContents", params);
  if (!path) return fail(std::move(path.error()));
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto contents = contents_of(state->document(), *target);
  if (!contents) return fail(std::move(contents.error()));
  const std::string name = safe_file_name(contents->file_name);
  // A relative path is taken from the process's working directory here, not from the document's
  // folder as a link would be.
  const std::filesystem::path destination = std::filesystem::absolute(std::filesystem::path(*path));

  const auto wanted = export_extension(*path);
  // Decoding happens only if the requested extension differs from that of the contents. "out.jpg"
  // for "logo.JPEG" compares "jpg" with "jpg" and copies the bytes; "out.png" for "logo.psd"
  // converts. A destination without an extension copies too, while contents without one are
  // converted whenever the destination has one.
  if (wanted && export_extension(name) != wanted) {
    auto opened = decode_source(contents->file_name, *contents->bytes);
    if (!opened) return fail(std::move(opened.error()));
    // The decoded contents are held beside the open documents while they are saved.
    auto exported = save_contents_file(*opened, destination,
                                       fmt::format("can't export the contents as {}", file_name_of(*path)),
                                       engine::allocation::documents_room(session, *opened));
    if (!exported) return fail(std::move(exported.error()));
    return Value{{"path", *path},
                 {"fileName", name},
                 {"bytes", exported->bytes},
                 {"converted", true},
                 {"warnings", std::move(exported->warnings)}};
  }
  // The stored bytes go out unchanged, so the reported count is simply their size.
  if (auto written = write_contents_file(destination, *contents->bytes); !written)
    return fail(std::move(written.error()));
  return Value{{"path", *path}, {"fileName", name}, {"bytes", contents->bytes->size()}, {"converted", false}};
}

}  // namespace ostrel::cmds::smart_cmds
