// The picture of a gamma ramp (256 levels of 0 to 65535 for each of red,
// green and blue): output level over input level, one line a channel, with
// axes, a grid and a legend, as SVG or PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halctl {

enum class PlotFormat { kSvg, kPng };

// The format a file name asks for by its extension (.svg or .png, in any
// case); nothing for any other name.
std::optional<PlotFormat> plot_format(const std::string &path);

// The file's bytes. `ramp` holds 768 levels, red, green, then blue; `title`
// heads the picture. The SVG carries its text as text, the PNG draws it in a
// small bitmap font.
std::string plot_ramp(PlotFormat format, const std::vector<uint16_t> &ramp,
                      const std::string &title);

} // namespace halctl
