// halctl gamma: the three ramps the library loads for given settings, as
// numbers (--json) and as a picture (--plot FILE.svg or FILE.png).
//   halctl gamma [--temperature SLIDER] [--blue-light N] [--plot FILE]
//   halctl gamma --gains RED,GREEN,BLUE [--blue-light N] [--plot FILE]
//
// The ramp is the library's own: halctl readies the simulated machine's
// Intel graphics object in this process, hands the settings to the display
// type and takes the ramp the object was given. The machine file is not
// changed (the preparation is not saved).
#include "command.h"
#include "file_output.h"
#include "display_session.h"
#include "ramp_plot.h"

#include <hal/hal.h>
#include <sim/devices.h>
#include <sim/graphics.h>
#include <sim/igfx.h>

#include <devpkey.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace halctl::gamma {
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

int RunGamma(const Options &options) {
  if (options.save)
    throw UsageError("gamma changes nothing on the machine; --save has no use here");
  ULONG blue = ULONG(parse_unsigned(g_args.blue_light, "blue-light reduction", 0, 255));
  std::vector<float> gains;
  ULONG temperature = 128;
  if (g_args.plot_option->count() && g_args.plot.empty())
    throw UsageError("--plot: give the path of the SVG or PNG file to write");
  std::optional<PlotFormat> format = plot_format(g_args.plot);
  if (!g_args.plot.empty() && !format)
    throw UsageError("--plot: " + g_args.plot +
                     " names no picture format halctl writes; give a name ending in .svg or .png");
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
    f.add("slider", "colour-temperature slider", temperature);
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
      write_file(g_args.plot, plot_ramp(*format, *ramp, title));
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
      sub->add_option("--plot", g_args.plot,
                      "draw the three ramps into this file: SVG for a name ending in .svg, PNG "
                      "for .png");
  return sub;
}

Registration reg(Command{"gamma", AttachGamma, RunGamma});

} // namespace
} // namespace halctl::gamma
