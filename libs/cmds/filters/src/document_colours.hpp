#pragma once
// The colours a filter paints, given as an 8-bit document shows them (the toolbox colours too),
// taken into the samples of the surface it runs on: the command's road and a smart filter's stage
// take them in alike, where the kernel reads them, so the stored parameters keep the given colours.

#include <optional>

#include "ostrel/algo/filters/params.hpp"

namespace ostrel::color::light {
class ColorIntake;
}

namespace ostrel::cmds::filters {

// The filter with every colour it paints taken in through `colours`: the inks and glow of the
// Filter Gallery's effects, Lighting Effects' lights, Fibers', Tiles', Pointillize's and Color to
// Alpha's colours. Nothing when the filter paints no colour or the intake takes colours as they
// are.
std::optional<algo::FilterParams> in_document_colours(const algo::FilterParams& filter,
                                                      const color::light::ColorIntake& colours);

}  // namespace ostrel::cmds::filters
