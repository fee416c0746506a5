// halctl gamma: the three ramps the library loads for given settings, as
// numbers (--json) and as a picture (--plot FILE.svg).
//   halctl gamma [--temperature SLIDER] [--blue-light N] [--plot FILE.svg]
//   halctl gamma --gains RED,GREEN,BLUE [--blue-light N] [--plot FILE.svg]
//
// The ramp is the library's own: halctl readies the simulated machine's
// Intel graphics object in this process, hands the settings to the display
// type and takes the ramp the object was given. The machine file is not
// changed (the preparation is not saved).
#include "command.h"
#include "file_output.h"
#include "display_session.h"

#include <hal/hal.h>
#include <sim/devices.h>
#include <sim/graphics.h>
#include <sim/igfx.h>

#include <devpkey.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halctl {
namespace {

struct GammaArgs {
  std::string temperature = "128";
  std::string blue_light = "0";
  std::string gains;
  std::string plot;
  CLI::Option *gains_option = nullptr;
  CLI::Option *plot_option = nullptr;
} g_args;

constexpr GUID kDisplayClass = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr char16_t kPreviewAdapter[] = u"Intel(R) Graphics (gamma preview)";
constexpr uint32_t kPreviewDevice = 1;

// The machine as the Intel path needs it: its display adapters described as
// Intel ones (or a DXGI adapter so described when the tree has none), a
// primary display, and the Intel object knowing that display.
void PrepareIntelPreview() {
  bool any = false;
  for (sim::Device &d : sim::devices().devices) {
    if (!d.setup_class || !(*d.setup_class == kDisplayClass)) continue;
    d.set(sim::DeviceProperty::string(DEVPKEY_Device_DeviceDesc, kPreviewAdapter));
    any = true;
  }
  sim::Graphics &graphics = sim::graphics();
  if (!any) {
    sim::DxgiAdapter adapter;
    adapter.description = kPreviewAdapter;
    graphics.dxgi.present = true;
    graphics.dxgi.factory1 = true;
    graphics.dxgi.adapters = {adapter};
  }
  if (!sim::primary_display()) {
    sim::DisplayDevice display;
    display.name = "\\\\.\\DISPLAY1";
    display.primary = true;
    display.current = sim::DisplayMode{1920, 1080};
    graphics.displays.insert(graphics.displays.begin(), display);
  }
  sim::IntelGraphics &intel = sim::intel_graphics();
  intel.present = true;
  intel.displays = {{sim::primary_display()->name, kPreviewDevice}};
}

std::vector<float> ParseGains(const std::string &text) {
  std::vector<float> gains;
  std::stringstream items(text);
  std::string item;
  const char *names[] = {"red gain", "green gain", "blue gain"};
  while (std::getline(items, item, ',')) {
    if (gains.size() == 3) break;
    gains.push_back(parse_gain(item, names[gains.size()]));
  }
  if (gains.size() != 3 || std::count(text.begin(), text.end(), ',') != 2)
    throw UsageError("--gains: give three gains, RED,GREEN,BLUE, each from 0 to 4");
  return gains;
}

const char *kChannels[] = {"red", "green", "blue"};
const char *kColours[] = {"#d62728", "#2ca02c", "#1f77b4"};
// Green is dashed, so that a red line under it still shows.
const char *kDashes[] = {"none", "7,5", "none"};

// The picture: level (0 to 65535) over input (0 to 255), one line a channel.
std::string Svg(const std::vector<uint16_t> &ramp, const std::string &title) {
  constexpr int kWidth = 640, kHeight = 440, kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;
  constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
  auto x = [&](double input) { return kLeft + input / 255.0 * kPlotW; };
  auto y = [&](double level) { return kTop + kPlotH - level / 65535.0 * kPlotH; };
  std::ostringstream svg;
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
  for (int input : {0, 64, 128, 192, 255})
    svg << "<line x1=\"" << x(input) << "\" y1=\"" << y(0) << "\" x2=\"" << x(input) << "\" y2=\""
        << y(65535) << "\" stroke=\"#ddd\"/><text x=\"" << x(input) << "\" y=\"" << y(0) + 18
        << "\" text-anchor=\"middle\">" << input << "</text>\n";
  for (int level : {0, 16384, 32768, 49152, 65535})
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
    for (size_t i = 0; i < 256; ++i)
      svg << (i ? " " : "") << x(double(i)) << "," << y(ramp[c * 256 + i]);
    svg << "\"/>\n";
  }
  // Legend.
  for (size_t c = 0; c < 3; ++c) {
    double ly = kTop + 14 + 18 * double(c);
    svg << "<line x1=\"" << kLeft + 14 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 38
        << "\" y2=\"" << ly - 4 << "\" stroke-width=\"3\" stroke=\"" << kColours[c]
        << "\" stroke-dasharray=\"" << kDashes[c] << "\"/><text x=\"" << kLeft + 44 << "\" y=\""
        << ly << "\">" << kChannels[c] << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

int RunGamma(const Options &options) {
  if (options.save)
    throw UsageError("gamma changes nothing on the machine; --save has no use here");
  ULONG blue = ULONG(parse_unsigned(g_args.blue_light, "blue-light reduction", 0, 255));
  std::vector<float> gains;
  ULONG temperature = 128;
  if (g_args.plot_option->count() && g_args.plot.empty())
    throw UsageError("--plot: give the path of the SVG file to write");
  if (g_args.gains_option->count())
    gains = ParseGains(g_args.gains);
  else
    temperature = ULONG(parse_unsigned(g_args.temperature, "colour-temperature slider", 0, 255));

  PrepareIntelPreview();
  DisplaySession session;
  Facts f;
  std::string title;
  bool loaded = false;
  if (gains.empty()) {
    ULONG input[2] = {temperature, blue};
    f.add("temperature", "colour-temperature slider", temperature);
    title = "slider " + std::to_string(temperature);
    loaded = session.ready() && session.Set(DISPLAY_GAMMA, input, sizeof(input));
  } else {
    float input[4] = {gains[0], gains[1], gains[2], float(blue)};
    f.add("gains", "gains",
          Facts()
              .add("red", "red", number(gains[0]))
              .add("green", "green", number(gains[1]))
              .add("blue", "blue", number(gains[2])));
    std::ostringstream t;
    t << "gains " << gains[0] << ", " << gains[1] << ", " << gains[2];
    title = t.str();
    loaded = session.ready() && session.Set(DISPLAY_COLOR_TEMPERATURE_INTEL, input, sizeof(input));
  }
  f.add("blue_light", "blue-light reduction", blue);
  title += ", blue-light reduction " + std::to_string(blue);
  std::optional<std::vector<uint16_t>> ramp = DisplaySession::LoadedRamp();
  if (!loaded || !ramp) return report(f, kFailed, "the library loaded no gamma ramp");

  if (!g_args.plot.empty()) {
    try {
      write_file(g_args.plot, Svg(*ramp, title));
    } catch (const std::exception &e) {
      return report(f, kFailed, std::string("gamma --plot: ") + e.what());
    }
    f.add("plot", "plot", g_args.plot);
  }
  for (size_t c = 0; c < 3; ++c)
    f.add_values(
        kChannels[c], kChannels[c],
        std::vector<json>(ramp->begin() + long(c * 256), ramp->begin() + long(c * 256 + 256)));
  return report(f);
}

CLI::App *AttachGamma(CLI::App &app) {
  CLI::App *sub = app.add_subcommand(
      "gamma", "the gamma ramps the library loads for a colour temperature or three gains");
  CLI::Option *temperature = sub->add_option(
      "--temperature", g_args.temperature,
      "colour-temperature slider, 0 to 255 (128 neutral, higher cooler; default 128)");
  g_args.gains_option =
      sub->add_option("--gains", g_args.gains, "RED,GREEN,BLUE channel gains, each 0 to 4");
  temperature->excludes(g_args.gains_option);
  sub->add_option("--blue-light", g_args.blue_light, "blue-light reduction, 0 to 255 (default 0)");
  g_args.plot_option =
      sub->add_option("--plot", g_args.plot, "draw the three ramps into this SVG file");
  return sub;
}

Registration reg(Command{"gamma", AttachGamma, RunGamma});

} // namespace
} // namespace halctl
