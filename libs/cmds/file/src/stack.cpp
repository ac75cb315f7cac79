// Load Files into Stack: a list of images as the layers of one new document, bottom up, optionally
// aligned and optionally wrapped into one smart object.
#include <fmt/format.h>

#include <algorithm>

#include "batch.hpp"
#include "file_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

constexpr std::string_view ID = "file.scripts.loadFilesIntoStack";

// Every layer selected in a session of the document's own, then the command run there: the steps
// it records stay in that session, and it is weighed against what the user's session leaves.
EngineResult<doc::Document> run_on_all(const Session& session, doc::Document document, std::string_view command,
                                       Value params) {
  Session scratch;
  engine::allocation::weigh_as(scratch, session);
  scratch.add_document(std::move(document), std::nullopt);
  if (auto all = scratch.execute("select.allLayers", Value::object()); !all)
    return fail(std::move(all.error()));
  if (auto done = scratch.execute(command, std::move(params)); !done) return fail(std::move(done.error()));
  return scratch.active_doc()->document();
}

EngineResult<Value> load_files_into_stack(Session& session, const Value& params) {
  const Value* list = engine::params::member(params, "paths");
  if (!list) list = engine::params::member(params, "input");
  std::vector<std::string> paths;
  if (list && list->is_string()) {
    auto listed = list_images(list->get_ref<const std::string&>());
    if (!listed) return fail(std::move(listed.error()));
    paths = std::move(*listed);
  } else if (list && list->is_array()) {
    for (const Value& v : *list)
      if (v.is_string()) paths.push_back(v.get<std::string>());
  } else {
    return fail(EngineError::invalid_params(std::string(ID), "missing \"paths\""));
  }
  if (paths.empty()) return fail(EngineError::invalid_params(std::string(ID), "no files to load"));
  auto pages = pages_param(params, ID);
  if (!pages) return fail(std::move(pages.error()));
  std::optional<doc::Document> stack;
  std::uint32_t width = 1, height = 1;
  std::size_t layers = 0;
  for (const std::string& path : paths) {
    auto bytes = read_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    // The pages asked for are those of the TIFF files; the other files load as they are.
    const bool paged = codecs::format::detect(*bytes) == codecs::Format::Tiff;
    auto imported = import(session, io::file_name(path), *bytes, paged ? *pages : Pages{});
    if (!imported) return fail(std::move(imported.error()));
    doc::Document& one = imported->document;
    if (!stack) {
      stack.emplace(stem(paths.front()), one.size.width, one.size.height, one.mode, one.depth);
      stack->resolution_dpi = one.resolution_dpi;
      stack->resolution_given = one.resolution_given;
      doc::give_profiles(one, *stack);
    }
    // Each file enters the stack in its colours, as a placed file does.
    if (auto kept = engine::carry_picture(one, doc::sample_space(*stack)); !kept) return fail(std::move(kept.error()));
    if (paged && pages->as_layers) {
      // Each page of the file is a layer of the stack, named after the file and the page; each is
      // flattened in a document of its own, which copies no other page.
      std::vector<doc::Layer> pages_read = std::move(one.layers);
      one.layers.clear();
      for (doc::Layer& page : pages_read) {
        doc::Document alone = one;
        alone.layers = {page};
        auto pixels = flattened(alone, working_format(*stack));
        if (!pixels) return fail(std::move(pixels.error()));
        stack->layers.push_back(doc::Layer(fmt::format("{} {}", io::file_name(path), std::string(page.name)),
                                           doc::LayerContent(std::move(*pixels))));
        ++layers;
      }
    } else {
      auto pixels = flattened(one, working_format(*stack));
      if (!pixels) return fail(std::move(pixels.error()));
      stack->layers.push_back(
          doc::Layer(std::string(io::file_name(path)), doc::LayerContent(std::move(*pixels))));
      ++layers;
    }
    width = std::max(width, one.size.width);
    height = std::max(height, one.size.height);
  }
  stack->size = geom::Size{width, height};
  const Value* align_v = engine::params::member(params, "align");
  const Value* smart_v = engine::params::member(params, "createSmartObject");
  const bool align = align_v && align_v->is_boolean() && align_v->get<bool>() && layers >= 2;
  const bool smart = smart_v && smart_v->is_boolean() && smart_v->get<bool>();
  std::optional<EngineError> align_error;
  if (align) {
    auto aligned = run_on_all(session, *stack, "edit.autoAlignLayers", Value{{"projection", "auto"}});
    if (aligned) {
      stack = std::move(*aligned);
    } else {
      align_error = std::move(aligned.error());
    }
  } else if (smart) {
    auto wrapped = run_on_all(session, std::move(*stack), "layer.smartObjects.convertToSmartObject", Value::object());
    if (!wrapped) return fail(std::move(wrapped.error()));
    stack = std::move(*wrapped);
    stack->layers.back().name = stem(paths.front());
  }
  const std::size_t index = session.add_document(std::move(*stack), std::nullopt);
  if (align) {
    if (auto all = session.execute("select.allLayers", Value::object()); !all)
      return fail(std::move(all.error()));
    if (align_error) return fail(std::move(*align_error));
    if (smart) {
      auto done = session.execute("layer.smartObjects.convertToSmartObject", Value::object());
      if (!done) return fail(std::move(done.error()));
    }
  }
  return Value{{"document", index}, {"layers", layers}};
}

}  // namespace

void install_stack(engine::Installer& in) {
  in.bind(ID, engine::commands::always, load_files_into_stack)
      .own_words(ID, {"paths", "page", "pagesAsLayers"});
}

}  // namespace ostrel::cmds::file_cmds
