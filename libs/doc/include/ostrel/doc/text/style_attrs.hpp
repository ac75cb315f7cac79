#pragma once
// Attribute objects: the sparse JSON form of a character or paragraph style, a JSON object from
// attribute names (the record's own JSON keys) to values in the record's own JSON form. Named styles
// store their attributes this way and the type commands exchange them.
//
// Every operation goes through the record's writer and reader only, so an attribute added to a
// record takes part without a change here. "style_sheet", the link to a named style, is never an
// attribute: it is never produced, and skipped with its value wherever it is given.

#include <concepts>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"

namespace ostrel::doc::text_styles {

template <class S>
concept StyleKind = std::same_as<S, text::CharStyle> || std::same_as<S, text::ParagraphStyle>;

// The complete attribute object of a style: every attribute key, an unset optional one as null.
base::json::Value object(const text::CharStyle& style);
base::json::Value object(const text::ParagraphStyle& style);

// The style with the attributes of `attrs` laid over it; every other field, the link included, as
// in `style`. Keys that are not attribute names are refused before any value is looked at ("unknown
// style attribute \"x\""); values are checked by reading the whole record back, with the reader's
// error text.
base::json::Result<text::CharStyle> apply_attrs(const text::CharStyle& style, const base::json::Value& attrs);
base::json::Result<text::ParagraphStyle> apply_attrs(const text::ParagraphStyle& style,
                                                     const base::json::Value& attrs);

// Succeeds exactly when apply_attrs of the kind's default record with `attrs` succeeds.
template <StyleKind S>
base::json::Result<void> validate(const base::json::Value& attrs);

// The attributes of a whose written JSON values differ from those of b, with the values of a.
// Compared as written: NaN against NaN and 0 against -0 count as equal.
base::json::Value diff_attrs(const text::CharStyle& a, const text::CharStyle& b);
base::json::Value diff_attrs(const text::ParagraphStyle& a, const text::ParagraphStyle& b);

}  // namespace ostrel::doc::text_styles
