/*
 * Opens a smart object's contents as a child document and writes the edited child back into its
 * parent. The two are tied by an entry in session.smart_children, which edit_contents adds and
 * commit_child looks up by the child's document id. Writing back encodes the child once, makes the
 * parent active for one edit that updates each layer with the tied contents id, then restores the
 * active document. Documents are remembered by id and looked up anew, because their indexes can
 * change in between.
 */
#include "edit_contents.hpp"

#include <algorithm>

#include "contents.hpp"
#include "contents_io.hpp"
#include "render.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// The command id handed to the session's hook when the contents are read.
constexpr std::string_view EDIT_CONTENTS = "layer.smartObjects.editContents";

std::optional<std::size_t> index_of_document(const Session& session, std::uint64_t id) {
  for (std::size_t i = 0; i < session.docs.size(); ++i) {
    if (session.docs[i].document().id == id) return i;
  }
  return std::nullopt;
}

// The file name written back: the name without its last extension, as a native bundle.
std::string bundle_name(std::string_view base) {
  // Only the last extension goes: "photo.final.psb" becomes "photo.final.ostrel", and "photo"
  // becomes "photo.ostrel".
  const std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base) + ".ostrel";
}

// Puts the remembered document back in front however the write-back ends.
class ActiveRestored {
 public:
  explicit ActiveRestored(Session& session)
      : session_(session),
        id_(session.active_doc() ? std::optional(session.active_doc()->document().id) : std::nullopt) {}
  // Searches by id at the end of the scope, so a shifted index does no harm; if the document is
  // gone, the active one is left alone.
  ~ActiveRestored() {
    if (!id_) return;
    if (const auto at = index_of_document(session_, *id_)) session_.set_active(*at);
  }
  ActiveRestored(const ActiveRestored&) = delete;
  ActiveRestored& operator=(const ActiveRestored&) = delete;

 private:
  Session& session_;
  std::optional<std::uint64_t> id_;
};

}  // namespace

EngineResult<Value> edit_contents(Session& session, const Value& params) {
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const engine::DocState* parent = session.active_doc();
  if (!parent) return fail(EngineError::no_document());
  const doc::Document& p = parent->document();
  const doc::Layer* layer = p.layer(*target);
  if (!layer) return fail(EngineError::no_such_layer(*target));
  const doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  // Copied out as plain numbers, because the pointers into the parent may not outlive
  // add_document.
  const std::uint64_t parent_id = p.id;
  const std::uint64_t contents_id = smart->contents_id;

  for (const engine::SmartChild& link : session.smart_children) {
    // The tie is matched by parent document and contents id, not by layer, so a request from
    // another instance of the same contents can find the child already open.
    if (link.parent != parent_id || link.contents != contents_id) continue;
    if (const auto open = index_of_document(session, link.child)) {
      session.set_active(*open);
      return Value{{"document", *open}, {"parentLayer", target->value}};
    }
    break;  // its child was closed: open a new one
  }

  // Two levels of failure: the outer result is an error, such as a refusal, while an empty value
  // inside means that there are no bytes to be had.
  auto found = authorized_source_bytes(session.command_hook, EDIT_CONTENTS, p.metadata, smart->source);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(EngineError::failed("the smart object's contents are unavailable"));
  auto child = decode_source((*found)->file_name, *(*found)->bytes);
  if (!child) return fail(std::move(child.error()));
  // The name came from inside the contents, and a later Save As may make a file name of it.
  child->name = safe_file_name(child->name.str());
  // Ties and lookups go by document id, and the lookup takes the first match, so the child must
  // not share its id with another open document.
  child->id = doc::draw_id();
  const std::size_t at = session.add_document(std::move(*child), std::nullopt);
  const std::uint64_t opened = session.docs[at].document().id;
  // Leaves at most one tie per child, which commit_child relies on when it takes the first it
  // finds.
  std::erase_if(session.smart_children, [&](const engine::SmartChild& c) { return c.child == opened; });
  session.smart_children.push_back({opened, parent_id, target->value, contents_id});
  return Value{{"document", at}, {"parentLayer", target->value}};
}

EngineResult<bool> commit_child(Session& session, std::size_t index) {
  if (index >= session.docs.size()) return false;
  const engine::DocState& child = session.docs[index];
  const std::uint64_t child_id = child.document().id;
  const auto link = std::ranges::find_if(session.smart_children,
                                         [&](const engine::SmartChild& c) { return c.child == child_id; });
  if (link == session.smart_children.end()) return false;
  // A copy, since the tie is still needed while the edit runs and the list belongs to the session.
  const engine::SmartChild tie = *link;
  const auto parent_at = index_of_document(session, tie.parent);
  if (!parent_at) return fail(EngineError::failed("the smart object's document was closed"));

  // Encoded before the parent is touched, so a failure here leaves it unchanged; the instances
  // then share the same bytes.
  auto encoded = encode_source(child.document());
  if (!encoded) return fail(std::move(encoded.error()));
  const doc::SharedBytes bytes = doc::share_bytes(std::move(*encoded));
  const std::string child_name = child.document().name.str();

  {
    // session.edit works on the active document, so the parent has to be in front for it. The
    // guard undoes the switch on leaving this block, including by the error return.
    ActiveRestored restored(session);
    session.set_active(*parent_at);
    auto written = session.edit(
        "Edit Contents", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
          // Ids are collected first, so the walk is over before any layer is rewritten.
          std::vector<doc::LayerId> instances;
          for (const doc::WalkEntry& e : d.walk()) {
            if (const auto* s = e.layer->content.smart(); s && s->contents_id == tie.contents)
              instances.push_back(e.layer->id);
          }
          if (instances.empty())
            return fail(EngineError::failed("the smart object's instances were removed"));
          for (const doc::LayerId id : instances) {
            doc::Layer* layer = d.layer_mut(id);
            if (!layer) return fail(EngineError::no_such_layer(id));
            doc::SmartObject* smart = layer->content.smart();
            if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
            const auto* embedded = smart->source.embedded();
            // An embedded source keeps its own base name, so "logo.psb" becomes "logo.ostrel"; any
            // other source takes the child's name and becomes embedded.
            const std::string base = embedded ? embedded->file_name : child_name;
            smart->source = doc::SmartSource::Embedded{bundle_name(safe_file_name(base)), bytes};
            detach_psd(*layer);
            if (auto shown = refresh_or_fail(d, id); !shown) return fail(std::move(shown.error()));
          }
          return {};
        });
    if (!written) return fail(std::move(written.error()));
  }
  // Reached only after a successful write, so a failed one leaves the child counted as changed.
  if (const auto at = index_of_document(session, child_id)) {
    engine::DocState& state = session.docs[*at];
    state.saved_revision = state.revision;
  }
  return true;
}

// An active document that is no child is not an error: the answer is {"updated": false}.
EngineResult<Value> save_contents(Session& session, const Value&) {
  if (!session.active) return fail(EngineError::no_document());
  auto written = commit_child(session, *session.active);
  if (!written) return fail(std::move(written.error()));
  return Value{{"updated", *written}};
}

}  // namespace ostrel::cmds::smart_cmds
