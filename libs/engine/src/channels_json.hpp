#pragma once
// The Channels panel as JSON is declared with the panel's records, for the channel commands.

#include "ostrel/engine/channel_view.hpp"
