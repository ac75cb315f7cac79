#pragma once
// The plain fields a document record and its manifest record hold alike, copied the same way when
// saving and loading; one list per record keeps both directions in step. Fields that need loading,
// storing or checking are handled by the caller.

namespace ostrel::format::convert {

template <class To, class From>
void copy_layer_fields(To& to, const From& from) {
  to.visible = from.visible;
  to.locks = from.locks;
  to.blend = from.blend;
  to.opacity = from.opacity;
  to.fill_opacity = from.fill_opacity;
  to.clipped = from.clipped;
  to.label = from.label;
  to.vector_mask = from.vector_mask;
  to.psd_id = from.psd_id;
  to.link_group = from.link_group;
  to.excluded_channels = from.excluded_channels;
  to.blend_if = from.blend_if;
  to.advanced = from.advanced;
}

template <class To, class From>
void copy_text_fields(To& to, const From& from) {
  to.text = from.text;
  to.font_family = from.font_family;
  to.size_pt = from.size_pt;
  to.color = from.color;
  to.transform = from.transform;
  to.runs = from.runs;
  to.paragraphs = from.paragraphs;
  to.shape = from.shape;
  to.orientation = from.orientation;
  to.antialias = from.antialias;
  to.warp = from.warp;
}

template <class To, class From>
void copy_shape_fields(To& to, const From& from) {
  to.path = from.path;
  to.fill = from.fill;
  to.stroke = from.stroke;
  to.live = from.live;
}

// The warp and perspective are not among them: loading drops damaged ones.
template <class To, class From>
void copy_smart_fields(To& to, const From& from) {
  to.transform = from.transform;
  to.smart_filters = from.smart_filters;
  to.filters_enabled = from.filters_enabled;
  to.stack_mode = from.stack_mode;
}

template <class To, class From>
void copy_video_fields(To& to, const From& from) {
  to.source = from.source;
  to.fps = from.fps;
  to.show_altered = from.show_altered;
}

// Everything but the layer states.
template <class To, class From>
void copy_comp_fields(To& to, const From& from) {
  to.id = from.id;
  to.name = from.name;
  to.comment = from.comment;
  to.apply_visibility = from.apply_visibility;
  to.apply_position = from.apply_position;
  to.apply_appearance = from.apply_appearance;
}

}  // namespace ostrel::format::convert
