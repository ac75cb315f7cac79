#pragma once
// The saves under way side by side in this process, each holding what its door admitted it at
// until it ends (io.hpp, SaveHold): a save is admitted only where what it needs and what the others
// hold fit in the room its door measured, and waits its turn, first come first served, while they
// do not.

#include <cstdint>
#include <expected>
#include <string_view>

#include "ostrel/io/io.hpp"

namespace ostrel::io::detail {

// Admits `bytes` into callbacks.held beside the other saves' holds within `room` (the room the
// budget left the save beside the open documents, which `bytes` fits), waiting while they leave
// too little (holding nothing meanwhile: what it held for an earlier step is free by then);
// IoError::cancelled() where the save is asked to stop meanwhile. First in turn where nothing under
// way will give it room, the refusal of saving `shown`: what stands in its way is the documents the
// saves waiting keep. A hold that already has `bytes` is left as it is. `bound`: what the save
// will hold at most once weighed, where `bytes` is for a step before (the reading of its picture);
// the session's doors leave room for it meanwhile.
std::expected<void, IoError> wait_for_room(std::uint64_t bytes, std::uint64_t room, std::string_view shown,
                                           const ExportCallbacks& callbacks, std::uint64_t bound = 0);

// What `room` leaves beside what the other saves under way hold and the documents the jobs keep:
// the room a save admitted now would run in. `room` itself for a save that holds nothing in the
// queue (one the session waits for alone).
std::uint64_t room_beside_works(std::uint64_t room, const ExportCallbacks& callbacks);

// What the saves under way hold together.
std::uint64_t saves_held();

}  // namespace ostrel::io::detail
