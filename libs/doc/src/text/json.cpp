#include "ostrel/doc/text/json.hpp"

namespace ostrel::base::json {
namespace {

// A member name inside free-form JSON appears in key paths as its JSON string without the outer
// quotes, so a quote or control character in the name stays visible and unambiguous.
std::string path_name(std::string_view key) {
  TextWriter text;
  text.string(key);
  std::string quoted = text.take();
  return quoted.substr(1, quoted.size() - 2);
}

void walk_value(FloatWalk& w, const Value& v) {
  switch (kind_of(v)) {
    case Kind::Float: w.check(as_double(v)); break;
    case Kind::Object:
      for_each_member(v, [&](std::string_view key, const Value& m) {
        if (w.failed()) return false;
        w.push_key(path_name(key));
        walk_value(w, m);
        w.pop();
        return true;
      });
      break;
    case Kind::Array:
      for (std::size_t i = 0, n = length(v); i < n && !w.failed(); ++i) {
        w.push_index(i);
        walk_value(w, element(v, i));
        w.pop();
      }
      break;
    default: break;
  }
}

}  // namespace

Result<doc::text_styles::JsonBox> Codec<doc::text_styles::JsonBox>::read(const Value& v) {
  return doc::text_styles::JsonBox(v);
}

// A runtime object iterates in byte order, which is the order the stored form keeps.
void Codec<doc::text_styles::JsonBox>::write(Writer& w, const doc::text_styles::JsonBox& x) { w.value(x.get()); }

void Codec<doc::text_styles::JsonBox>::walk(FloatWalk& w, const doc::text_styles::JsonBox& x) {
  walk_value(w, x.get());
}

Result<doc::text_styles::JsonBox> AttrObjectCodec::read(const Value& v) {
  if (!is_object(v)) return std::unexpected(invalid_type(v, "a map"));
  return doc::text_styles::JsonBox(v);
}


template struct RecordCodec<doc::text::FontFeature>;
template struct RecordCodec<doc::text::FontVariation>;
template struct RecordCodec<doc::text::CharStyle>;
template struct RecordCodec<doc::text::ParagraphStyle>;
template struct RecordCodec<doc::text::TextRun>;
template struct RecordCodec<doc::text::ParagraphRun>;
template struct RecordCodec<doc::text::TextShape::Box>;
template struct RecordCodec<doc::text::TextShape::Path>;
template struct RecordCodec<doc::text::TextWarp>;
template struct RecordCodec<doc::text_styles::CharacterStyleDef>;
template struct RecordCodec<doc::text_styles::ParagraphStyleDef>;
template struct RecordCodec<doc::text_styles::TextStyles>;
template struct TaggedCodec<doc::text::TextShape>;

}  // namespace ostrel::base::json
