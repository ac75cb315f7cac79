#pragma once
// The HDR toning settings Photoshop looks for in the colour-mode data of a 32-bit file: the method
// named "Linear" with its default values. Nothing here reads them; a 32-bit export writes them as
// they stand.

#include "ostrel/psd/io.hpp"

namespace ostrel::psd::hdr {

// The 110 bytes of the default toning block, a fresh copy each call.
Bytes default_toning_data();

}  // namespace ostrel::psd::hdr
