#pragma once
// The rows of the command table, in registration order, split over a few files so each compiles fast.

#include <span>

#include "ostrel/engine/command_table.hpp"

namespace ostrel::engine::command_table::detail {

std::span<const Row> rows_1();
std::span<const Row> rows_2();
std::span<const Row> rows_3();
std::span<const Row> rows_4();

}  // namespace ostrel::engine::command_table::detail
