/*
 * Declares the conversion functions in the shapes that the event and adjustment rows of atn.hpp
 * hold as pointers, so a signature decides which table a function fits. Adjustment converters
 * exchange a descriptor for bare parameters; event converters read a descriptor into whole steps
 * and write one from a command id and its parameters. An empty optional, or a result without
 * steps, means that no conversion exists, which differs from a successful result with no
 * parameters. The functions take all their input as arguments, and the readers and builders they
 * share come from atn.hpp.
 */
#pragma once
// The converters of the events and adjustments that need code of their own. A `_from` reads a
// step's descriptor; a `_to` writes a descriptor for an engine step, or nothing when it cannot.

#include "atn/atn.hpp"

namespace ostrel::cmds::atn_cmds {

// Colour adjustments: one descriptor both as an event and as an adjustment layer's settings.
std::optional<Value> brightness_contrast_from(const Descriptor& d);
// The definitions from this pair through black_white_to, apart from invert, only bind a field
// table and a class. A new field therefore goes into the table and needs no change here.
std::optional<Descriptor> brightness_contrast_to(const Value& params);
std::optional<Value> threshold_from(const Descriptor& d);
std::optional<Descriptor> threshold_to(const Value& params);
std::optional<Value> posterize_from(const Descriptor& d);
std::optional<Descriptor> posterize_to(const Value& params);
// Has no parameters to read and returns an empty object, which counts as success.
std::optional<Value> invert_from(const Descriptor& d);
// Ignores its argument and returns the bare class descriptor, so it cannot fail.
std::optional<Descriptor> invert_to(const Value& params);
std::optional<Value> vibrance_from(const Descriptor& d);
std::optional<Descriptor> vibrance_to(const Value& params);
std::optional<Value> exposure_from(const Descriptor& d);
std::optional<Descriptor> exposure_to(const Value& params);
// Includes a colour field, so unlike the purely numeric adjustments it can fail on a value that is
// present but unreadable.
std::optional<Value> photo_filter_from(const Descriptor& d);
std::optional<Descriptor> photo_filter_to(const Value& params);
std::optional<Value> black_white_from(const Descriptor& d);
std::optional<Descriptor> black_white_to(const Value& params);
std::optional<Value> levels_from(const Descriptor& d);
std::optional<Descriptor> levels_to(const Value& params);
std::optional<Value> curves_from(const Descriptor& d);
std::optional<Descriptor> curves_to(const Value& params);
std::optional<Value> hue_sat_from(const Descriptor& d);
std::optional<Descriptor> hue_sat_to(const Value& params);
std::optional<Value> color_balance_from(const Descriptor& d);
std::optional<Descriptor> color_balance_to(const Value& params);
std::optional<Value> channel_mixer_from(const Descriptor& d);
std::optional<Descriptor> channel_mixer_to(const Value& params);
std::optional<Value> selective_from(const Descriptor& d);
std::optional<Descriptor> selective_to(const Value& params);
std::optional<Value> gradient_map_from(const Descriptor& d);
std::optional<Descriptor> gradient_map_to(const Value& params);

// From here the signatures change to FromFn and ToFn, for event rows. levels_from cannot stand in
// an event row's converter slot, since it returns parameters without a command id; this one
// returns steps.
FromResult levels_event_from(const Descriptor& d);
// Event writers receive the command id because one event row can list several commands. A writer
// that serves a single command may ignore it.
std::optional<Descriptor> levels_event_to(std::string_view id, const Value& params);
FromResult convert_mode_from(const Descriptor& d);
std::optional<Descriptor> convert_mode_to(std::string_view id, const Value& params);
FromResult gallery_from(const Descriptor& d);
std::optional<Descriptor> gallery_to(std::string_view id, const Value& params);
FromResult make_from(const Descriptor& d);
std::optional<Descriptor> make_to(std::string_view id, const Value& params);
FromResult fill_from(const Descriptor& d);
std::optional<Descriptor> fill_to(std::string_view id, const Value& params);
FromResult export_from(const Descriptor& d);
std::optional<Descriptor> export_to(std::string_view id, const Value& params);
FromResult set_from(const Descriptor& d);
std::optional<Descriptor> set_to(std::string_view id, const Value& params);
FromResult select_from(const Descriptor& d);
std::optional<Descriptor> select_to(std::string_view id, const Value& params);
// Yields one "image.applyImage" step, or none at all if the source or mode cannot be expressed; a
// partly understood source is not passed on.
FromResult apply_image_from(const Descriptor& d);
// Fills in a source, channel and mode when the step omits them, so even empty parameters give a
// descriptor.
std::optional<Descriptor> apply_image_to(std::string_view id, const Value& params);
FromResult transform_from(const Descriptor& d);
std::optional<Descriptor> transform_to(std::string_view id, const Value& params);
FromResult rotate_from(const Descriptor& d);
std::optional<Descriptor> rotate_to(std::string_view id, const Value& params);
FromResult flip_from(const Descriptor& d);
std::optional<Descriptor> flip_to(std::string_view id, const Value& params);
FromResult image_size_from(const Descriptor& d);
std::optional<Descriptor> image_size_to(std::string_view id, const Value& params);
FromResult canvas_size_from(const Descriptor& d);
std::optional<Descriptor> canvas_size_to(std::string_view id, const Value& params);
FromResult crop_from(const Descriptor& d);
std::optional<Descriptor> crop_to(std::string_view id, const Value& params);
FromResult move_from(const Descriptor& d);
std::optional<Descriptor> move_to(std::string_view id, const Value& params);
FromResult align_from(const Descriptor& d);
std::optional<Descriptor> align_to(std::string_view id, const Value& params);
FromResult duplicate_from(const Descriptor& d);
std::optional<Descriptor> duplicate_to(std::string_view id, const Value& params);
FromResult delete_from(const Descriptor& d);
std::optional<Descriptor> delete_to(std::string_view id, const Value& params);
FromResult merge_visible_from(const Descriptor& d);
std::optional<Descriptor> merge_visible_to(std::string_view id, const Value& params);
FromResult open_from(const Descriptor& d);
std::optional<Descriptor> open_to(std::string_view id, const Value& params);
FromResult close_from(const Descriptor& d);
std::optional<Descriptor> close_to(std::string_view id, const Value& params);
FromResult place_from(const Descriptor& d);
std::optional<Descriptor> place_to(std::string_view id, const Value& params);
FromResult paste_from(const Descriptor& d);
std::optional<Descriptor> paste_to(std::string_view id, const Value& params);
FromResult clear_from(const Descriptor& d);
std::optional<Descriptor> clear_to(std::string_view id, const Value& params);
FromResult purge_from(const Descriptor& d);
std::optional<Descriptor> purge_to(std::string_view id, const Value& params);
FromResult reset_from(const Descriptor& d);
std::optional<Descriptor> reset_to(std::string_view id, const Value& params);
// Needs the target to name an action in its first element; any other form of target is unmapped.
FromResult play_from(const Descriptor& d);
// Fails only without an "action"; "set" is optional.
std::optional<Descriptor> play_to(std::string_view id, const Value& params);
FromResult stop_from(const Descriptor& d);
// Succeeds for any parameters, since both items have fallbacks.
std::optional<Descriptor> stop_to(std::string_view id, const Value& params);
FromResult conditional_from(const Descriptor& d);
// Requires "if", while either branch may be missing.
std::optional<Descriptor> conditional_to(std::string_view id, const Value& params);

// Hide and Show: one step per layer the reference list names.
FromResult visibility_from(const Descriptor& d, std::string_view id);
// This and show_from have the one-argument form that an event row needs; visibility_from takes a
// command id as well and cannot be stored there.
FromResult hide_from(const Descriptor& d);
FromResult show_from(const Descriptor& d);
// One writer is enough for both commands, because the id arrives as an argument.
std::optional<Descriptor> visibility_to(std::string_view id, const Value& params);

// Assign and Convert to Profile.
FromResult profile_from(const Descriptor& d, std::string_view id);
// Binds the command id for profile_from, which has one argument too many for a FromFn.
FromResult assign_profile_from(const Descriptor& d);
FromResult convert_profile_from(const Descriptor& d);
// The id selects the layout: Convert adds an intent and a "MpBl" flag, while any other id gets
// only the target and the profile name.
std::optional<Descriptor> profile_to(std::string_view id, const Value& params);

}  // namespace ostrel::cmds::atn_cmds
