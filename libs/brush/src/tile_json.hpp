#pragma once
// The JSON forms of grey and stored tiles, for the records that hold them under their own keys.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/tile.hpp"

namespace ostrel::brush::detail {

base::json::Result<GrayTile> read_gray_tile(const base::json::Value& v);
base::json::Result<StoredTile> read_stored_tile(const base::json::Value& v);
void write_gray_tile(base::json::Writer& w, const GrayTile& t);
void write_stored_tile(base::json::Writer& w, const StoredTile& t);

}  // namespace ostrel::brush::detail
