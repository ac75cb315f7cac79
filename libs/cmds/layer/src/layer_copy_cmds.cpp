// Copying layers into another open document. The copies are made in a container document that
// describes their pixels (the source's canvas, mode, depth, profile and resolution), adapted to the
// destination and inserted there as one step of the destination. Cloned layers share their tiles
// with the source until one side paints.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "arrange_cmds.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::layer_multi_cmds {

namespace {

using base::json::Value;
using doc::LayerId;

constexpr std::string_view COPY = "layer.copyToDocument";
// Largest magnitude accepted for a coordinate in `at` or `offset`, the limit itself included:
// -10,000,000 passes and 10,000,001 is refused.
constexpr double FARTHEST = 10'000'000;

// Has three outcomes the caller must tell apart: an error for a bad value, an empty optional when
// the key is absent, and otherwise an index below `count`. With two documents open, 1 passes,
// while 2, -1 and 1.0 are refused.
EngineResult<std::optional<std::size_t>> doc_index(std::size_t count, const Value& params, const char* key) {
  const Value* v = params::member(params, key);
  if (!v) return std::optional<std::size_t>{};
  if (!v->is_number_integer() || (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0)) {
    return fail(bad(COPY, fmt::format("`{}` must be a document index", key)));
  }
  // The range check is made on the full 64 bits, before the narrowing to std::size_t, so a huge
  // number can't wrap round to a valid index.
  const std::uint64_t n = v->get<std::uint64_t>();
  if (n >= count) return fail(bad(COPY, fmt::format("no document {} (there are {})", n, count)));
  return std::optional<std::size_t>{static_cast<std::size_t>(n)};
}

// Answers in the same three ways as doc_index, so an absent point is not an error and the caller
// can fall through to the next way of placing the copies.
EngineResult<std::optional<std::pair<double, double>>> point(const Value& params, const char* key) {
  const Value* v = params::member(params, key);
  if (!v) return std::optional<std::pair<double, double>>{};
  auto usable = [](const Value& n) {
    return n.is_number() && std::isfinite(n.get<double>()) && std::fabs(n.get<double>()) <= FARTHEST;
  };
  // The array and size tests must come first, because the two elements are indexed only once both
  // are known to exist.
  if (!v->is_array() || v->size() != 2 || !usable((*v)[0]) || !usable((*v)[1])) {
    return fail(bad(COPY, fmt::format("`{}` must be [x, y] (pixels)", key)));
  }
  return std::optional(std::pair{(*v)[0].get<double>(), (*v)[1].get<double>()});
}

bool copyable(color::ColorMode mode) {
  using color::ColorMode;
  return mode == ColorMode::Grayscale || mode == ColorMode::Rgb || mode == ColorMode::Cmyk || mode == ColorMode::Lab;
}

// Rounds halves away from zero (300.5 becomes 301, -2.5 becomes -3) and clamps before the cast,
// since casting a double outside the int32 range is undefined behaviour.
std::int32_t round_i32(double v) {
  return static_cast<std::int32_t>(std::clamp(std::round(v), double{INT32_MIN}, double{INT32_MAX}));
}

}  // namespace

// Changes only `copies`; the destination is read for the ids it uses and for its colours. Runs
// before the layers are inserted, so that link groups and smart object contents don't collide with
// ids already in use there.
EngineResult<void> adapt_copies(Session& session, doc::Document& copies, const doc::Document& destination) {
  std::unordered_set<std::uint64_t> used;
  for (const doc::WalkEntry& e : destination.walk()) {
    if (e.layer->link_group) used.insert(*e.layer->link_group);
  }
  const std::optional<std::uint64_t> first = destination.unused_link_group();
  if (!first) return fail(EngineError::failed("no free linked-layer group id"));
  std::uint64_t candidate = *first;
  std::unordered_map<std::uint64_t, std::uint64_t> renumbered;
  std::unordered_map<std::uint64_t, std::uint64_t> contents;
  for_each_layer(copies.layers, [&](doc::Layer& layer) {
    if (layer.link_group) {
      // One new number per old group, so copies linked to each other stay linked but join no group
      // of the destination. If the destination uses 5 and the first free number is 3, source
      // groups 7, 8 and 9 become 3, 4 and 6.
      auto [it, fresh] = renumbered.try_emplace(*layer.link_group, 0);
      if (fresh) {
        while (used.contains(candidate)) ++candidate;
        used.insert(candidate);
        it->second = candidate++;
      }
      layer.link_group = it->second;
    }
    if (auto* smart = layer.content.smart()) {
      // The map gives equal old contents ids the same new one: two copies that shared contents
      // still share them with each other, but no longer with the source's layers.
      auto [it, fresh] = contents.try_emplace(smart->contents_id, 0);
      if (fresh) it->second = doc::draw_id();
      smart->contents_id = it->second;
    }
  });
  // Into the destination's colours at its depth in one carry: a profile conversion made on samples of
  // the source's depth would round them there first (an 8-bit source's shadows into 8-bit linear light).
  return engine::carry_document(copies, doc::sample_space(destination),
                                engine::carry_options(session.color.settings));
}

// Moves the container's layers in place, one after another. When one fails, those before it have
// already moved, so the caller must drop `copies` after an error.
EngineResult<void> translate_copies(doc::Document& copies, std::int32_t dx, std::int32_t dy) {
  if (dx == 0 && dy == 0) return {};
  // A snapshot from before the first move: every layer is translated against the same unmoved
  // document, not against one whose earlier layers have already shifted.
  const doc::Document reference = copies;
  for (doc::Layer& layer : copies.layers) {
    if (auto moved = canvas_change::translate_layer(reference, layer, dx, dy); !moved) return moved;
    translate_vectors(reference, layer, dx, dy);
  }
  return {};
}

namespace {

// Judged from the session alone, before any parameter is read: the active document needs an active
// layer even when `source` goes on to name another document.
Enabled can_copy(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->active) return std::unexpected(std::string("no active layer"));
  if (session.docs.size() < 2) return std::unexpected(std::string("no other document is open"));
  return {};
}

// Checks the parameters and builds, adapts and moves the copies while both documents are only
// read; the destination is first changed inside session.edit. An error before set_active therefore
// leaves the session as it was.
EngineResult<Value> copy_to_document(Session& session, const Value& params) {
  const std::size_t count = session.docs.size();
  auto to = doc_index(count, params, "document");
  if (!to) return fail(std::move(to.error()));
  if (!*to) return fail(bad(COPY, "missing `document` (the destination's index)"));
  auto from = doc_index(count, params, "source");
  if (!from) return fail(std::move(from.error()));
  if (!*from && !session.active) return fail(EngineError::no_document());
  const std::size_t source_index = *from ? **from : *session.active;
  const std::size_t dest_index = **to;
  if (dest_index == source_index) return fail(bad(COPY, "the destination is the source document (use layer.duplicate)"));
  const DocState& source_state = session.docs[source_index];
  const doc::Document& source = source_state.document();
  std::vector<LayerId> ids;
  if (const Value* list = params::member(params, "layers")) {
    if (!list->is_array()) return fail(bad(COPY, "`layers` must be an array of layer ids"));
    for (const Value& v : *list) {
      if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) {
        return fail(bad(COPY, "`layers` must be an array of layer ids"));
      }
      ids.push_back(LayerId{v.get<std::uint64_t>()});
    }
  } else {
    ids = source_state.selected_layers();
  }
  // Every id is checked before the first copy is made, so the lookup in the copying loop below can
  // be dereferenced without a test.
  for (LayerId id : ids) {
    if (!source.layer(id)) return fail(EngineError::no_such_layer(id));
  }
  const std::vector<LayerId> kept = top_level(source.layers, ids);
  if (kept.empty()) return fail(bad(COPY, "no layers to copy"));
  const doc::Document& destination = session.docs[dest_index].document();
  for (const auto& [d, role] : {std::pair{&source, "source"}, std::pair{&destination, "destination"}}) {
    if (!copyable(d->mode)) {
      return fail(EngineError::failed(
          fmt::format("layers can't be copied with a {} {} document", base::enum_name(d->mode), role)));
    }
  }
  doc::Document copies(source.name, source.size.width, source.size.height, source.mode, source.depth);
  doc::give_profiles(source, copies);
  copies.resolution_dpi = source.resolution_dpi;
  copies.resolution_given = source.resolution_given;
  for (LayerId id : kept) {
    doc::Layer copy = *source.layer(id);
    copy.reassign_ids();
    // A copied Background becomes an ordinary layer: it takes the destination's next free layer
    // name and loses its locks. A `name` parameter, applied afterwards, still wins when there is
    // just one copy.
    if (background::is_background(source, id)) {
      copy.name = destination.next_layer_name("Layer");
      copy.locks = doc::Locks{};
    }
    copies.layers.push_back(std::move(copy));
  }
  if (const Value* name = params::member(params, "name");
      kept.size() == 1 && name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    copies.layers.front().name = name->get<std::string>();
  }
  auto adapted = adapt_copies(session, copies, destination);
  if (!adapted) return fail(std::move(adapted.error()));

  geom::Rect bounds;
  for (const doc::Layer& layer : copies.layers) {
    if (const auto b = layer_bounds(layer)) bounds = bounds.union_with(*b);
  }
  // Layers without bounds, such as empty ones, would leave no centre to place by, so the source's
  // canvas stands in.
  if (bounds.is_empty()) bounds = geom::Rect::from_size(source.size.width, source.size.height);
  // The centre of all the copies together, so they move as one block. Bounds from x 10 to 40 give
  // cx 25; centred on a destination 100 wide, dx is 50 - 25 = 25.
  const double cx = (static_cast<double>(bounds.x0) + bounds.x1) / 2;
  const double cy = (static_cast<double>(bounds.y0) + bounds.y1) / 2;
  double dx = 0, dy = 0;
  // "center" wins over "at", and "at" over "offset"; a point of the others that is no list at all
  // is refused all the same, rather than passed over in silence.
  for (const char* key : {"at", "offset"}) {
    if (const Value* v = params::member(params, key); v && !v->is_null() && !v->is_array())
      return fail(bad(COPY, fmt::format("`{}` must be [x, y] (pixels)", key)));
  }
  if (const Value* center = params::member(params, "center"); center && *center == Value(true)) {
    dx = destination.size.width / 2.0 - cx;
    dy = destination.size.height / 2.0 - cy;
  } else {
    auto at = point(params, "at");
    if (!at) return fail(std::move(at.error()));
    if (*at) {
      // `at` names where the centre of the copies goes, so the centre is subtracted, while
      // `offset` below is already a distance and is used as given. With cx 25, an `at` x of 100
      // gives dx 75.
      dx = (*at)->first - cx;
      dy = (*at)->second - cy;
    } else {
      auto offset = point(params, "offset");
      if (!offset) return fail(std::move(offset.error()));
      if (*offset) std::tie(dx, dy) = **offset;
    }
  }
  // Layers move by whole pixels. The rounded pair is what is applied and also what the answer
  // reports, so it can differ from the `offset` that was asked for.
  const std::int32_t odx = round_i32(dx), ody = round_i32(dy);
  if (auto moved = translate_copies(copies, odx, ody); !moved) return fail(std::move(moved.error()));

  // Takes all the source's patterns whose id the destination lacks, whether or not a copied layer
  // uses them. They are added within the same step as the layers.
  std::vector<doc::Pattern> carried;
  for (const doc::Pattern& p : source.patterns) {
    if (std::ranges::none_of(destination.patterns, [&](const doc::Pattern& q) { return q.id == p.id; })) {
      carried.push_back(p);
    }
  }
  // session.edit takes no document argument and works on the active one, so the destination has to
  // be active before the step. The anchor is read after the switch for the same reason: it is the
  // destination's active layer.
  session.set_active(dest_index);
  const std::optional<LayerId> anchor = session.active_doc()->active;
  std::vector<LayerId> inserted;
  auto done = session.edit(copies.layers.size() == 1 ? "Duplicate Layer" : "Duplicate Layers",
                           [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
                             inserted.clear();
                             std::ranges::move(carried, std::back_inserter(document.patterns));
                             std::optional<LayerId> below = anchor && document.layer(*anchor) ? anchor : std::nullopt;
                             // Each copy goes above the one before it, which keeps their order:
                             // anchor A with copies C1 and C2 gives A, C1, C2 from the bottom up.
                             // The last one inserted becomes active.
                             for (doc::Layer& copy : copies.layers) {
                               below = document.insert_above(below, std::move(copy));
                               inserted.push_back(*below);
                             }
                             active = below;
                             return {};
                           });
  if (!done) {
    session.set_active(source_index);
    return fail(std::move(done.error()));
  }
  // `inserted` can't be empty here, because an empty `kept` was refused above and each copy adds
  // one id.
  reselect(session, inserted, inserted.back());
  Value list = Value::array();
  for (LayerId id : inserted) list.push_back(id.value);
  return Value{{"document", dest_index}, {"layers", std::move(list)}, {"offset", Value::array({odx, ody})}};
}

}  // namespace

namespace {

// The adapting and moving halves of the copy command for callers that bring their own container
// and insert the layers themselves. `copies` is changed in place, and its colours are converted
// before it is moved.
EngineResult<void> place_copies(Session& session, doc::Document& copies, const doc::Document& destination,
                                std::int32_t dx, std::int32_t dy) {
  if (auto adapted = adapt_copies(session, copies, destination); !adapted) return adapted;
  return translate_copies(copies, dx, dy);
}

}  // namespace

void install_copies(Installer& in) {
  in.bind("layer.copyToDocument", can_copy, copy_to_document)
      .own_words("layer.copyToDocument", {"document", "layers", "source", "at", "offset"})
      .own_lengths("layer.copyToDocument", {"at", "offset"});
  // Offered as a service on the installer, so other code can place copies without calling this
  // command.
  in.services().place_copies = place_copies;
}

}  // namespace ostrel::cmds::layer_multi_cmds
