/*
 * Creates, copies, deletes, renames and reorders the alpha channels of a document. A handler reads
 * its parameters and refuses bad ones first, then changes the channel list inside a `session.edit`
 * step, and a failure in that step is handed back as the command's error. The channel view refers
 * to alpha channels by position, so deleting or moving one must also shift the view's target and
 * visibility list, followed by `fix_view` and `view_changed`. Grey documents are built in a fixed
 * order: `blank_gray_document`, then `write_gray` for each part, then one `prune_gray`.
 */
#include "alpha_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::alpha_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::ChannelRef;
using channel_cmds::Plane;
using engine::DocState;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::channel_view::ChannelTargetKind;

// One grey sample per pixel and no alpha, at the document's own depth. Two documents of different
// depth therefore have different channel formats, which is why a copy into another document may
// need converting.
color::PixelFormat channel_format(const doc::Document& document) {
  // A 16-bit CMYK document, for instance, still gets a 16-bit grey channel: the mode is fixed and
  // the depth alone follows the document.
  return {color::ColorMode::Grayscale, document.depth, false};
}

// The name of a colour channel, or of the composite, for the document's mode.
std::string display_name(const doc::Document& document, const ChannelRef& ref) {
  static constexpr std::string_view RGB[] = {"Red", "Green", "Blue"};
  static constexpr std::string_view CMYK[] = {"Cyan", "Magenta", "Yellow", "Black"};
  static constexpr std::string_view LAB[] = {"Lightness", "a", "b"};
  const color::ColorMode mode = color::layer_mode(document.mode);
  std::span<const std::string_view> colors;
  std::string_view composite = "RGB";
  // Grayscale leaves `colors` empty because it is answered by name below; modes without a case of
  // their own are named as RGB.
  switch (mode) {
    case color::ColorMode::Grayscale:
      composite = "Gray";
      break;
    case color::ColorMode::Cmyk:
      composite = "CMYK";
      colors = CMYK;
      break;
    case color::ColorMode::Lab:
      composite = "Lab";
      colors = LAB;
      break;
    default:
      colors = RGB;
      break;
  }
  if (ref.kind == ChannelRef::Kind::Color) {
    if (mode == color::ColorMode::Grayscale) return "Gray";
    // An index past the mode's list falls through to the composite's name instead of reading out
    // of range: in Lab, index 1 gives "a" and index 3 gives "Lab".
    if (ref.index < colors.size()) return std::string(colors[ref.index]);
  }
  return std::string(composite);
}

const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

// Builds the channel outside the edit step as far as the parameters allow, and finishes its
// surface and name inside, where the document is at hand. The new channel goes to the end of the
// list and becomes the target.
EngineResult<Value> new_channel(Session& session, const Value& params) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  const Value* fill_value = member(params, "fill");
  // A `fill` that is absent or not a string counts as "black", and a word other than "selection"
  // or "white" ends the same way, since just those two write samples.
  const std::string fill = fill_value && fill_value->is_string() ? fill_value->get<std::string>() : "black";
  const Value* name_value = member(params, "name");
  const std::optional<std::string> name =
      name_value && name_value->is_string() ? std::optional(name_value->get<std::string>()) : std::nullopt;
  doc::AlphaChannel channel;
  channel.indicates = channel_cmds::indicates_param(member(params, "indicates")).value_or(doc::ColorIndicates::MaskedAreas);
  if (member(params, "color")) {
    const engine::params::ColorValue c = engine::params::color_param(params, "color", {1, 0, 0, 1});
    // The fourth component of the given colour is dropped and the stored alpha is 1; how strongly
    // the channel shows is held in `opacity`.
    channel.color = color::Color{color::ColorMode::Rgb, {c[0], c[1], c[2], 0}, 1};
  }
  // The parameter is a percentage and the field a fraction: 50 is stored as 0.5, and 150 is
  // clamped to 1.
  if (const Value* o = member(params, "opacity"); o && o->is_number())
    channel.opacity = std::clamp(static_cast<float>(o->get<double>() / 100.0), 0.0f, 1.0f);

  std::size_t position = 0;
  auto done = session.edit("New Channel", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    channel.surface = raster::Surface(channel_format(document));
    const geom::Rect canvas = channel_cmds::canvas_of(document);
    if (fill == "selection") {
      // The selection's mask over a part and its samples.
      if (auto room = channel_cmds::admit_parts(canvas, 2 * sizeof(float),
                                                engine::allocation::surface_bytes(canvas, channel_format(document)),
                                                "New Channel");
          !room)
        return room;
      channel.surface =
          channel_cmds::selection_surface(document.selection ? &*document.selection : nullptr, canvas, channel_format(document));
    } else if (fill == "white") {
      const float white[1] = {1};
      channel.surface.fill_rect(canvas, white);
    }
    // A given name is taken as it is, even if another channel has it. The search for a free one
    // runs inside the step, against the list the channel is about to join.
    channel.name = name ? *name : next_alpha_name(document, "Alpha");
    // The size before the push is the index the new channel will have.
    position = document.channels.size();
    document.channels.push_back(std::move(channel));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // Done after the step has succeeded, when `position` names a channel that exists.
  channel_cmds::target(session, ChannelTargetKind::Alpha, position);
  return Value{{"channel", position}};
}

// Copies a channel of the active document either into a new grey document or onto the end of a
// document's alpha list. The source is checked first, then memory is admitted, and the samples are
// made before a document is touched, so a refusal up to there leaves the session as it was.
EngineResult<Value> duplicate_channel(Session& session, const Value& params) {
  constexpr std::string_view ID = "channel.duplicate";
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& source = state->document();
  const Value* value = member(params, "channel");
  const std::optional<ChannelRef> ref = value ? channel_cmds::parse_ref(*value, source) : std::nullopt;
  if (!ref) return fail(bad(ID, "missing or unknown `channel`"));

  doc::AlphaChannel copy;
  std::string source_name;
  const geom::Rect canvas = channel_cmds::canvas_of(source);
  const channel_cmds::Source grey{&source, std::nullopt, state->active, *ref, true, false};
  const bool copied = ref->kind == ChannelRef::Kind::Alpha || ref->kind == ChannelRef::Kind::QuickMask;
  if (ref->kind == ChannelRef::Kind::Alpha) {
    // This check guards the plain indexing of `source.channels` further down.
    if (ref->index >= source.channels.size()) return fail(bad(ID, fmt::format("no alpha channel {}", ref->index)));
  } else if (ref->kind == ChannelRef::Kind::QuickMask) {
    if (!source.quick_mask) return fail(bad(ID, "not in Quick Mask mode"));
  } else if (auto checked = channel_cmds::check_source(grey); !checked) {
    return fail(std::move(checked.error()));
  }
  // A copy of an alpha channel or the Quick Mask shares its tiles; a channel made of the image, an
  // inverted copy and a new document are written a part of the canvas at a time.
  const Value* invert_value = member(params, "invert");
  const bool invert = invert_value && invert_value->is_boolean() && invert_value->get<bool>();
  const Value* document_value = member(params, "document");
  const bool new_document =
      document_value && document_value->is_string() && document_value->get_ref<const std::string&>() == "new";
  // The bytes to be stored: one channel if the samples are made from the image, one more for the
  // inverted surface, and a grey surface with alpha for a new document. Inverting a red channel in
  // place of a plain copy thus counts two channels, while a plain copy of an alpha channel counts
  // none.
  const std::uint64_t channel_bytes = engine::allocation::surface_bytes(canvas, channel_format(source));
  const std::uint64_t stored =
      base::sat_add(base::sat_mul(std::uint64_t{(copied ? 0u : 1u) + (invert ? 1u : 0u)}, channel_bytes),
                    new_document ? engine::allocation::surface_bytes(canvas, {color::ColorMode::Grayscale, source.depth, true})
                                 : 0);
  if (auto room = channel_cmds::admit_parts(canvas, 3 * sizeof(float), stored, "Duplicate Channel"); !room)
    return fail(std::move(room.error()));
  if (ref->kind == ChannelRef::Kind::Alpha) {
    // Copying the whole channel also carries over its colour, opacity and meaning; a channel made
    // from the image keeps the defaults of `AlphaChannel` for these.
    copy = source.channels[ref->index];
    source_name = copy.name;
  } else if (ref->kind == ChannelRef::Kind::QuickMask) {
    copy = *source.quick_mask;
    source_name = copy.name;
  } else {
    copy.surface = raster::Surface(channel_format(source));
    channel_cmds::SourceReader reader(grey);
    for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
      auto plane = reader.planes(part);
      if (!plane) return fail(std::move(plane.error()));
      channel_cmds::write_plane(copy.surface, plane->front(), part);
    }
    copy.surface.prune();
    source_name = display_name(source, *ref);
  }
  const Value* name_value = member(params, "name");
  // The name is not made unique: duplicating "Alpha 1" twice gives two channels called "Alpha 1
  // copy".
  copy.name = name_value && name_value->is_string() ? name_value->get<std::string>() : source_name + " copy";
  if (invert) {
    // The result goes to a surface of its own, so the tiles that `copy` may share with the source
    // are not written. A sample of 0.25 becomes 0.75.
    raster::Surface inverted(copy.surface.format());
    for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
      Plane values = channel_cmds::read_plane(copy.surface, part);
      for (float& v : values) v = 1.0f - v;
      channel_cmds::write_plane(inverted, values, part);
    }
    inverted.prune();
    copy.surface = std::move(inverted);
  }

  if (new_document) {
    // The new document receives the samples as its one layer, not as an alpha channel, and the
    // answer holds just the document's index.
    doc::Document made = blank_gray_document(copy.name, source);
    for (const geom::Rect& part : channel_cmds::parts_of(canvas))
      write_gray(made, channel_cmds::read_plane(copy.surface, part), part);
    prune_gray(made);
    const std::size_t index = session.add_document(std::move(made), std::nullopt);
    return Value{{"document", index}};
  }
  auto destination = channel_cmds::doc_index(session, params);
  if (!destination) return fail(std::move(destination.error()));
  const doc::Document& target = session.docs[*destination].document();
  if (target.size.width != source.size.width || target.size.height != source.size.height)
    return fail(bad(ID, "the destination document must have the same size"));

  // `session.edit` works on the active document, so the destination is made active for the step
  // and the earlier one is restored right after it, before the error check, so that a failed step
  // also puts it back.
  const std::size_t previous = *session.active;
  session.set_active(*destination);
  std::size_t position = 0;
  auto done =
      session.edit("Duplicate Channel", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        const color::PixelFormat format = channel_format(document);
        // Formats differ when the destination has another depth. The converted surface was not
        // part of the earlier sum, so it is admitted here by itself.
        if (copy.surface.format() != format) {
          if (auto room = engine::allocation::admit_bytes(engine::allocation::surface_bytes(canvas, format),
                                                         "Duplicate Channel");
              !room)
            return room;
          copy.surface = copy.surface.convert(format);
        }
        position = document.channels.size();
        document.channels.push_back(std::move(copy));
        return {};
      });
  session.set_active(previous);
  if (!done) return fail(std::move(done.error()));
  return Value{{"channel", position}, {"document", *destination}};
}

// Without a `channel` parameter the view's target is deleted, provided it is an alpha channel.
EngineResult<Value> delete_channel(Session& session, const Value& params) {
  constexpr std::string_view ID = "channel.delete";
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::size_t index = 0;
  if (member(params, "channel")) {
    auto found = channel_cmds::alpha_index(state->document(), params, ID);
    if (!found) return fail(std::move(found.error()));
    index = *found;
  } else if (state->view.target.kind == ChannelTargetKind::Alpha) {
    index = static_cast<std::size_t>(state->view.target.index);
  } else {
    return fail(bad(ID, "missing `channel`"));
  }
  // The edit step's own repair would drop a target that only moves down, so the view is taken
  // from before the step.
  engine::channel_view::ChannelView view = state->view;
  auto done = session.edit("Delete Channel", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // An index taken from the view's target has not been compared with the list yet, and erasing
    // past the end would be undefined.
    if (index >= document.channels.size())
      return fail(bad(ID, fmt::format("no alpha channel {} (document has {})", index, document.channels.size())));
    document.channels.erase(document.channels.begin() + static_cast<std::ptrdiff_t>(index));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // The state is fetched again after the step, and `mask_view` is taken from it, so what the step
  // did to that field survives when the saved view is put back.
  state = session.active_doc();
  view.mask_view = state->view.mask_view;
  // The visibility list may be shorter than the channel list, so an index beyond it has nothing to
  // remove.
  if (index < view.alpha_visible.size()) view.alpha_visible.erase(view.alpha_visible.begin() + static_cast<std::ptrdiff_t>(index));
  // Deleting the target itself resets the target and shows the hidden colour channels again. A
  // target further on follows its channel down: with target 3, deleting channel 1 makes it 2.
  if (view.target.kind == ChannelTargetKind::Alpha) {
    if (view.target.index == index) {
      view.target = {};
      view.color_hidden.clear();
    } else if (view.target.index > index) {
      --view.target.index;
    }
  }
  state->view = std::move(view);
  engine::channel_view::fix_view(*state);
  state->view_changed();
  return Value();
}

// Spaces at both ends are trimmed and those inside are kept, so "  Sky mask " becomes "Sky mask".
// A name of nothing but spaces ends up empty and is refused before an edit step is made.
EngineResult<Value> rename_channel(Session& session, const Value& params) {
  constexpr std::string_view ID = "channel.rename";
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto index = channel_cmds::alpha_index(state->document(), params, ID);
  if (!index) return fail(std::move(index.error()));
  const Value* name_value = member(params, "name");
  std::string name = name_value && name_value->is_string() ? name_value->get<std::string>() : std::string();
  // `std::isspace` is undefined for negative values other than EOF, so bytes of non-ASCII text
  // must reach it as unsigned char.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!name.empty() && blank(static_cast<unsigned char>(name.back()))) name.pop_back();
  const auto first = std::ranges::find_if_not(name, blank);
  name.erase(name.begin(), first);
  if (name.empty()) return fail(bad(ID, "missing `name`"));
  auto done = session.edit("Rename Channel", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    document.channels[*index].name = std::move(name);
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// `to` is the index the channel has once the move is done, not a gap between channels in the old
// order.
EngineResult<Value> move_channel(Session& session, const Value& params) {
  constexpr std::string_view ID = "channel.move";
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto from = channel_cmds::alpha_index(state->document(), params, ID);
  if (!from) return fail(std::move(from.error()));
  const Value* to_value = member(params, "to");
  const std::optional<std::uint64_t> to = to_value ? engine::params::non_negative(*to_value) : std::nullopt;
  // A number written as a float, such as 2.0, is refused too. `to_value` is not null when it is
  // read here, because a null one leaves `to` empty and the first test ends the condition.
  if (!to || to_value->is_number_float()) return fail(bad(ID, "missing `to`"));
  const std::size_t p = *from;
  // A destination past the end means the last place. The subtraction relies on `from` having been
  // found, as it would wrap on an empty list.
  const std::size_t d = static_cast<std::size_t>(std::min<std::uint64_t>(*to, state->document().channels.size() - 1));
  // A move to the same place succeeds without making an edit step.
  if (d == p) return Value{{"channel", p}};
  auto done = session.edit("Channel Order", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Removing first and then inserting at `d` gives the final index in both directions: for A B C
    // D with p = 0 and d = 2, the removal leaves B C D and the insertion gives B C A D.
    doc::AlphaChannel moved = std::move(document.channels[p]);
    document.channels.erase(document.channels.begin() + static_cast<std::ptrdiff_t>(p));
    document.channels.insert(document.channels.begin() + static_cast<std::ptrdiff_t>(d), std::move(moved));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  state = session.active_doc();
  engine::channel_view::ChannelView& view = state->view;
  // Padded with hidden entries to one per channel, so that `p` and `d` are valid positions for the
  // same removal and insertion as in the document.
  view.alpha_visible.resize(state->document().channels.size(), false);
  const bool shown = view.alpha_visible[p];
  view.alpha_visible.erase(view.alpha_visible.begin() + static_cast<std::ptrdiff_t>(p));
  view.alpha_visible.insert(view.alpha_visible.begin() + static_cast<std::ptrdiff_t>(d), shown);
  // The target stays on its channel. With p = 0 and d = 2, the channels at 1 and 2 each move down,
  // so target 2 becomes 1; with p = 3 and d = 1, those at 1 and 2 move up, so target 1 becomes 2.
  if (view.target.kind == ChannelTargetKind::Alpha) {
    std::uint64_t& t = view.target.index;
    if (t == p) {
      t = d;
    } else if (p < t && t <= d) {
      --t;
    } else if (d <= t && t < p) {
      ++t;
    }
  }
  engine::channel_view::fix_view(*state);
  state->view_changed();
  return Value{{"channel", d}};
}

}  // namespace

// Takes the lowest free number, filling gaps: beside "Alpha 1" and "Alpha 3" the answer is "Alpha
// 2". The loop ends because a list of n channels can occupy at most n of the numbers.
std::string next_alpha_name(const doc::Document& document, std::string_view base) {
  for (std::size_t i = 1;; ++i) {
    std::string name = fmt::format("{} {}", base, i);
    if (std::ranges::none_of(document.channels, [&](const doc::AlphaChannel& c) { return c.name == name; }))
      return name;
  }
}

// Takes size, depth and resolution from `templ`, but none of its layers or channels. The single
// raster layer made here is the one `write_gray` and `prune_gray` reach through `layers.front()`,
// so it has to stay first until they are done.
doc::Document blank_gray_document(std::string name, const doc::Document& templ) {
  doc::Document out(std::move(name), templ.size.width, templ.size.height, color::ColorMode::Grayscale, templ.depth);
  out.resolution_dpi = templ.resolution_dpi;
  out.resolution_given = templ.resolution_given;
  doc::Layer layer = doc::Layer::raster("Background", color::PixelFormat{color::ColorMode::Grayscale, templ.depth, true});
  layer.locks.transparency = true;
  layer.locks.position = true;
  out.layers.push_back(std::move(layer));
  return out;
}

void write_gray(doc::Document& grey, const Plane& values, const geom::Rect& rect) {
  std::vector<float> samples(values.size() * 2);
  for (std::size_t k = 0; k < values.size(); ++k) {
    samples[2 * k] = std::isnan(values[k]) ? 0.0f : std::clamp(values[k], 0.0f, 1.0f);
    samples[2 * k + 1] = 1.0f;
  }
  grey.layers.front().content.raster()->write_region(rect, samples);
}

// Kept apart from `write_gray` so that a caller writing in parts prunes once, after the last one.
void prune_gray(doc::Document& grey) { grey.layers.front().content.raster()->prune(); }

// The one-call form for a plane already in memory, which must cover the whole canvas of `templ`.
doc::Document gray_document(std::string name, const doc::Document& templ, const Plane& plane) {
  doc::Document out = blank_gray_document(std::move(name), templ);
  write_gray(out, plane, channel_cmds::canvas_of(out));
  prune_gray(out);
  return out;
}

void install(engine::Installer& in) {
  in.bind("channel.new", engine::commands::has_doc, new_channel);
  // Duplicating asks for a document rather than for alpha channels, because its source may be a
  // colour channel or the Quick Mask.
  in.bind("channel.duplicate", engine::commands::has_doc, duplicate_channel)
      .own_words("channel.duplicate", {"channel"});
  in.bind("channel.delete", channel_cmds::has_channels, delete_channel)
      .own_words("channel.delete", {"channel"});
  in.bind("channel.rename", channel_cmds::has_channels, rename_channel)
      .own_words("channel.rename", {"channel", "name"});
  in.bind("channel.move", channel_cmds::has_channels, move_channel)
      .own_words("channel.move", {"channel", "to"});
}

}  // namespace ostrel::cmds::alpha_cmds
