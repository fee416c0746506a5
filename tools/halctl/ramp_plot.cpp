// The ramp plot: the SVG is written as text; the PNG is drawn into an RGB
// raster of the same layout (its text in a 5 x 7 bitmap font) and encoded
// with libpng.
#include "ramp_plot.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace halctl {
namespace ramp_plot {
namespace {

constexpr const char *kChannels[] = {"red", "green", "blue"};

// The layout both formats share.
constexpr int kWidth = 640, kHeight = 440, kLeft = 90, kRight = 20, kTop = 40, kBottom = 50;
// These are doubles, so halves and fractions of the plot area are not cut to integers. The area
// comes to 530 by 350 pixels.
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
// The last tick is 255, not 256, because that is the highest input; x(255) is the right edge of
// the plot.
constexpr int kInputTicks[] = {0, 64, 128, 192, 255};
constexpr int kLevelTicks[] = {0, 16384, 32768, 49152, 65535};
// Maps an input to a pixel column: 0 gives 90, 255 gives 620, and 128 gives about 356.
double x(double input) { return kLeft + input / 255.0 * kPlotW; }
// Pixel rows grow downward, so the level is subtracted from the bottom edge: level 0 is at 390 and
// level 65535 at 40.
double y(double level) { return kTop + kPlotH - level / 65535.0 * kPlotH; }

// The same colours stand as bytes in kChannelColours for the PNG, so a change here needs one there
// too.
const char *kColours[] = {"#d62728", "#2ca02c", "#1f77b4"};
// Green is dashed, so that a red line under it still shows.
const char *kDashes[] = {"none", "7,5", "none"};

// The picture: level (0 to 65535) over input (0 to 255), one line a channel.
std::string Svg(const std::vector<uint16_t> &ramp, const std::string &title) {
  std::ostringstream svg;
  // The viewBox has the same size as the picture, so one SVG unit is one pixel and the layout
  // constants can be written out unscaled.
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">"
      << title << "</text>\n";
  // Axes, ticks and grid.
  svg << "<g stroke=\"#444\" fill=\"none\"><line x1=\"" << kLeft << "\" y1=\"" << y(0) << "\" x2=\""
      << x(255) << "\" y2=\"" << y(0) << "\"/><line x1=\"" << kLeft << "\" y1=\"" << y(0)
      << "\" x2=\"" << kLeft << "\" y2=\"" << y(65535) << "\"/></g>\n";
  // The grid comes before the curves because SVG paints in document order, and the curves have to
  // lie on top.
  for (int input : kInputTicks)
    svg << "<line x1=\"" << x(input) << "\" y1=\"" << y(0) << "\" x2=\"" << x(input) << "\" y2=\""
        << y(65535) << "\" stroke=\"#ddd\"/><text x=\"" << x(input) << "\" y=\"" << y(0) + 18
        << "\" text-anchor=\"middle\">" << input << "</text>\n";
  for (int level : kLevelTicks)
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << y(level) << "\" x2=\"" << x(255) << "\" y2=\""
        << y(level) << "\" stroke=\"#ddd\"/><text x=\"" << kLeft - 6 << "\" y=\"" << y(level) + 4
        << "\" text-anchor=\"end\">" << level << "</text>\n";
  svg << "<text x=\"" << kLeft + kPlotW / 2 << "\" y=\"" << kHeight - 12
      << "\" text-anchor=\"middle\">input level</text>\n"
      << "<text x=\"16\" y=\"" << kTop + kPlotH / 2 << "\" text-anchor=\"middle\" transform=\""
      << "rotate(-90 16 " << kTop + kPlotH / 2 << ")\">output level</text>\n";
  for (size_t c = 0; c < 3; ++c) {
    svg << "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" << kColours[c]
        << "\" stroke-dasharray=\"" << kDashes[c] << "\" points=\"";
    // Channel c starts at index c * 256, so green's first level is ramp[256] and the last one read
    // is ramp[767]; the ramp must hold all 768. The space goes before each point but the first.
    for (size_t i = 0; i < 256; ++i)
      svg << (i ? " " : "") << x(double(i)) << "," << y(ramp[c * 256 + i]);
    svg << "\"/>\n";
  }
  // Legend.
  for (size_t c = 0; c < 3; ++c) {
    // Text baselines fall at 54, 72 and 90, and each sample line runs 4 above its baseline, near
    // the middle of the letters.
    double ly = kTop + 14 + 18 * double(c);
    svg << "<line x1=\"" << kLeft + 14 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 38
        << "\" y2=\"" << ly - 4 << "\" stroke-width=\"3\" stroke=\"" << kColours[c]
        << "\" stroke-dasharray=\"" << kDashes[c] << "\"/><text x=\"" << kLeft + 44 << "\" y=\""
        << ly << "\">" << kChannels[c] << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

// The field order and the lack of padding matter, as libpng reads an array of these directly as
// RGB bytes.
struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kGrid = {0xdd, 0xdd, 0xdd};
constexpr Rgb kAxis = {0x44, 0x44, 0x44};
constexpr Rgb kChannelColours[] = {{0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}, {0x1f, 0x77, 0xb4}};
// Green is dashed (7 on, 5 off), as in the SVG.
constexpr bool kDashed[] = {false, true, false};

// The text of the PNG: a 5 x 7 pixel font (and a row for descenders) of the characters the plot
// writes (digits, the letters of its labels and title, ',', '.', '-'), each row's five pixels in
// the low bits, the leftmost highest. Other characters are left blank.
struct Glyph {
  char c;
  uint8_t rows[8]; // 7 above the baseline, 1 below (g, p, ',')
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E, 0x00}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E, 0x00}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F, 0x00}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00}},
    {'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E, 0x00}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06, 0x00}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00}},
};

const Glyph *GlyphOf(char c) {
  // The returned pointer refers to the constant table, so it stays valid and nobody frees it. A
  // space has no entry and gives nullptr.
  for (const Glyph &g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

constexpr int kGlyphScale = 2;            // each font pixel is 2 x 2
constexpr int kAdvance = 6 * kGlyphScale; // a glyph and a column of space
constexpr int kGlyphHeight = 7 * kGlyphScale;

enum class Anchor { kStart, kMiddle, kEnd };

class Raster {
public:
  // Starting all white supplies the background, so only marks need drawing.
  Raster() : pixels_(size_t(kWidth) * kHeight, kWhite) {}

  // A line `width` pixels wide; dashed lines go on and off along their length,
  // carried on from one segment to the next through `run`.
  void Line(double x1, double y1, double x2, double y2, Rgb colour, int width, bool dashed,
            double &run) {
    double length = std::hypot(x2 - x1, y2 - y1);
    // Samples lie at most one pixel apart, so the line has no gaps: a length of 2.5 gives 3 steps
    // and 4 dots. The minimum of 1 keeps a zero-length line from dividing by zero below.
    int steps = std::max(1, int(std::ceil(length)));
    for (int i = 0; i <= steps; ++i) {
      double t = double(i) / steps;
      double along = run + t * length;
      // The dash period is 12 pixels, 7 drawn and 5 skipped, to match the "7,5" of the SVG.
      if (dashed && std::fmod(along, 12.0) >= 7.0) continue;
      Dot(x1 + t * (x2 - x1), y1 + t * (y2 - y1), colour, width);
    }
    // A curve segment can be only about 2 pixels long (530 / 255). If each began the pattern
    // afresh, such segments would never reach the gap and a dashed curve would look solid.
    run += length;
  }
  void Line(double x1, double y1, double x2, double y2, Rgb colour, int width = 1) {
    double run = 0;
    Line(x1, y1, x2, y2, colour, width, false, run);
  }

  // `text` with its baseline at `base`, anchored at `at` along the line of
  // writing; `upward` writes from bottom to top (the vertical axis label),
  // its baseline the vertical line x = `base`.
  void Text(double at, double base, const std::string &text, Anchor anchor, Rgb colour,
            bool upward = false) {
    // The last glyph's empty column is left out so that centring and right alignment follow the
    // visible text: "255" is 3 * 12 - 2 = 34 pixels long, and its middle offset is 17.
    double length = double(text.size()) * kAdvance - kGlyphScale;
    double offset = anchor == Anchor::kStart ? 0 : anchor == Anchor::kMiddle ? length / 2 : length;
    for (size_t i = 0; i < text.size(); ++i) {
      const Glyph *g = GlyphOf(text[i]);
      // Skipping draws nothing but still leaves a gap, since positions are worked out from i.
      if (!g) continue;
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 5; ++col) {
          // Column 0 tests bit 4, the leftmost pixel, and column 4 tests bit 0.
          if (!(g->rows[row] >> (4 - col) & 1)) continue;
          double along = double(i) * kAdvance + col * kGlyphScale - offset;
          // Rows 0 to 6 fill the 14 pixels above the baseline; row 7, for descenders, starts on
          // it.
          double across = base - kGlyphHeight + row * kGlyphScale;
          if (upward)
            Block(across, at - along - kGlyphScale, colour);
          else
            Block(at + along, across, colour);
        }
    }
  }

  std::string Png() const {
    // Encoding takes two calls: the first finds the size needed, the second fills the buffer and
    // sets the size written. The row stride of 0 means tightly packed rows. Either failure returns
    // an empty string.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels_.data(), 0, nullptr)) return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels_.data(), 0, nullptr))
      return {};
    bytes.resize(size);
    return bytes;
  }

private:
  // One font pixel: a kGlyphScale square from (left, top).
  void Block(double left, double top, Rgb colour) {
    // Dot takes a centre, so half the block's extent is added here and taken off again there; the
    // square starts at the rounded (left, top).
    Dot(left + (kGlyphScale - 1) / 2.0, top + (kGlyphScale - 1) / 2.0, colour, kGlyphScale);
  }

  void Dot(double cx, double cy, Rgb colour, int width) {
    // For width 3 the square starts one pixel before the centre; for width 1 it is the nearest
    // pixel itself.
    int left = int(std::lround(cx - (width - 1) / 2.0));
    int top = int(std::lround(cy - (width - 1) / 2.0));
    // Pixels outside the picture are dropped one by one, so a mark may overlap an edge. The test
    // also comes before the casts to size_t, which would turn a negative coordinate into a huge
    // index.
    for (int py = top; py < top + width; ++py)
      for (int px = left; px < left + width; ++px)
        if (px >= 0 && px < kWidth && py >= 0 && py < kHeight)
          pixels_[size_t(py) * kWidth + size_t(px)] = colour;
  }

  // Rows from top to bottom, kWidth pixels each; pixel (px, py) is at py * kWidth + px.
  std::vector<Rgb> pixels_;
};

static_assert(sizeof(Rgb) == 3, "the raster is packed RGB rows");

// Later marks overwrite earlier ones, so the order is grid, axes, then curves. The result is empty
// if encoding fails.
std::string Png(const std::vector<uint16_t> &ramp, const std::string &title) {
  Raster raster;
  raster.Text(kWidth / 2.0, 24, title, Anchor::kMiddle, kAxis);
  for (int input : kInputTicks) {
    raster.Line(x(input), y(0), x(input), y(65535), kGrid);
    raster.Text(x(input), y(0) + 22, std::to_string(input), Anchor::kMiddle, kAxis);
  }
  for (int level : kLevelTicks) {
    raster.Line(kLeft, y(level), x(255), y(level), kGrid);
    // A baseline 7 pixels below the grid line centres the 14-pixel digits on it.
    raster.Text(kLeft - 6, y(level) + kGlyphHeight / 2.0, std::to_string(level), Anchor::kEnd,
                kAxis);
  }
  raster.Text(kLeft + kPlotW / 2, kHeight - 8, "input level", Anchor::kMiddle, kAxis);
  raster.Text(kTop + kPlotH / 2, 4 + kGlyphHeight, "output level", Anchor::kMiddle, kAxis, true);
  // The axes share pixels with the grid lines of input 0 and level 0, so they must be drawn after
  // them to stay dark.
  raster.Line(kLeft, y(0), x(255), y(0), kAxis);
  raster.Line(kLeft, y(0), kLeft, y(65535), kAxis);
  for (size_t c = 0; c < 3; ++c) {
    // One run per channel carries the dashes through all 255 segments, and starting at 0 keeps
    // channels independent.
    double run = 0;
    for (size_t i = 1; i < 256; ++i)
      raster.Line(x(double(i - 1)), y(ramp[c * 256 + i - 1]), x(double(i)), y(ramp[c * 256 + i]),
                  kChannelColours[c], 2, kDashed[c], run);
    // The legend's swatch.
    double ly = kTop + 14 + 18 * double(c) - 4;
    // The swatch has its own run, so its pattern begins with a full dash wherever the curve's
    // ended.
    double swatch = 0;
    raster.Line(kLeft + 14, ly, kLeft + 38, ly, kChannelColours[c], 3, kDashed[c], swatch);
    raster.Text(kLeft + 44, ly + kGlyphHeight / 2.0, kChannels[c], Anchor::kStart, kAxis);
  }
  return raster.Png();
}

} // namespace
} // namespace ramp_plot

std::optional<PlotFormat> plot_format(const std::string &path) {
  // Only the last path component counts, so a directory named "a.svg" does not decide the format.
  std::string name = std::filesystem::path(path).filename().string();
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  auto ends_with = [&](const char *suffix) {
    std::string s(suffix);
    // The strict comparison refuses a name that is only the extension, such as ".svg", and keeps
    // the subtraction from wrapping for shorter names.
    return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends_with(".svg")) return PlotFormat::kSvg;
  if (ends_with(".png")) return PlotFormat::kPng;
  return std::nullopt;
}

std::string plot_ramp(PlotFormat format, const std::vector<uint16_t> &ramp,
                      const std::string &title) {
  // An empty result means the PNG could not be encoded; the SVG branch always returns text.
  return format == PlotFormat::kPng ? ramp_plot::Png(ramp, title) : ramp_plot::Svg(ramp, title);
}

} // namespace halctl
