// halctl's output conventions in process: the last-resort handler, the
// strict value readers, machine text and dates, Facts as text and JSON, and
// the gamma ramp plot.
#include "output.h"
#include "ramp_plot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using halctl::Facts;
using halctl::json;
using halctl::Unit;

TEST(HalctlGuard, EscapingExceptionIsOneLineAndExitTwo) {
  testing::internal::CaptureStderr();
  int rc = halctl::run_guarded([]() -> int { throw std::runtime_error("no table"); });
  EXPECT_EQ(rc, halctl::kUsage);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "halctl: internal error: no table\n");
}

// What would end in std::terminate (an abort, a core dump) ends with the
// line and status 2.
TEST(HalctlGuardDeathTest, TerminateEndsWithStatusTwo) {
  auto terminating = [] {
    halctl::run_guarded([]() -> int {
      try {
        throw std::runtime_error("escaped a destructor");
      } catch (...) {
        std::terminate();
      }
    });
  };
  EXPECT_EXIT(terminating(), testing::ExitedWithCode(2),
              "halctl: internal error: escaped a destructor");
}

TEST(HalctlInputReaders, NumbersAreReadWhole) {
  struct Case {
    const char *text;
    uint64_t min, max;
    std::optional<uint64_t> value; // nothing: refused
  };
  const Case cases[] = {
      {"50", 0, 100, 50},   {"0", 0, 100, 0},    {"100", 0, 100, 100},
      {"0x10", 0, 100, {}}, {"010", 0, 100, 10}, {"1e2", 0, 100, {}},
      {"", 0, 100, {}},     {" 5", 0, 100, {}},  {"5 ", 0, 100, {}},
      {"-1", 0, 100, {}},   {"+5", 0, 100, {}},  {"1.5", 0, 100, {}},
      {"101", 0, 100, {}},  {"0x", 0, 100, {}},  {"99999999999999999999", 0, UINT64_MAX, {}},
      {"0", 1, 255, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value) {
      EXPECT_EQ(halctl::parse_unsigned(c.text, "level", c.min, c.max), *c.value);
      continue;
    }
    try {
      halctl::parse_unsigned(c.text, "level", c.min, c.max);
      ADD_FAILURE() << "accepted";
    } catch (const halctl::UsageError &e) {
      std::string range = std::to_string(c.min) + " to " + std::to_string(c.max);
      EXPECT_NE(std::string(e.what()).find(range), std::string::npos) << e.what();
    }
  }
  // Both readers follow one rule and say the same: decimal digits only.
  for (const char *text : {"0x10", "+5", "5.0", "abc", "", "101"}) {
    SCOPED_TRACE(text);
    std::string unsigned_message, signed_message;
    try {
      halctl::parse_unsigned(text, "level", 0, 100);
    } catch (const halctl::UsageError &e) {
      unsigned_message = e.what();
    }
    try {
      halctl::parse_signed(text, "level", 0, 100);
    } catch (const halctl::UsageError &e) {
      signed_message = e.what();
    }
    EXPECT_NE(unsigned_message, "");
    EXPECT_EQ(unsigned_message, signed_message);
  }
  EXPECT_EQ(halctl::parse_signed("-5", "offset", -10, 10), -5);
  EXPECT_EQ(halctl::parse_hex_bytes("01 0c:ff-10", "--hex"),
            (std::vector<uint8_t>{0x01, 0x0C, 0xFF, 0x10}));
  for (const char *bad : {"0", "0 1", "0g", "01 2"})
    EXPECT_THROW(halctl::parse_hex_bytes(bad, "--hex"), halctl::UsageError) << bad;
}

TEST(HalctlMachineText, CodePageAndUtf16BecomeUtf8) {
  EXPECT_EQ(halctl::machine_text("M\xFCller \x80 Caf\xE9"), "M\u00FCller \u20AC Caf\u00E9");
  EXPECT_EQ(halctl::machine_text(std::string("cut\0off", 7)), "cut");
  const WCHAR lone[] = {u'a', WCHAR(0xD800), u'b', 0, u'x'};
  EXPECT_EQ(halctl::wide_text(lone, 5), "a\uFFFDb");
  const WCHAR unterminated[] = {u'o', u'k'};
  EXPECT_EQ(halctl::wide_text(unterminated, 2), "ok");
}

TEST(HalctlDates, OneForm) {
  const std::pair<json, json> cases[] = {
      {"03/15/2023", "2023-03-15"}, {"11/07/98", "1998-11-07"},
      {"20231107", "2023-11-07"},   {"20231107000000.000000+000", "2023-11-07"},
      {"13/01/2023", "13/01/2023"}, {"soon", "soon"},
      {nullptr, nullptr},           {"2023110", "2023110"},
  };
  for (auto &[firmware, iso] : cases)
    EXPECT_EQ(halctl::iso_date(firmware), iso) << firmware;
}

// The same facts make both outputs: units as key suffixes and after values,
// absent values null and "(absent)".
TEST(HalctlFacts, TextAndJsonFromTheSameFacts) {
  Facts cpu;
  cpu.add("max_clock", "max clock", 3000, Unit::kMhz)
      .add("load", "load", 7, Unit::kPercent)
      .add("name", "name", json(nullptr));
  Facts doc;
  doc.add("processor", "processor", cpu)
      .add("power_limit", "processor power limit", halctl::number(15.499), Unit::kWatts)
      .add("limit", "whole limit", halctl::number(20.0), Unit::kWatts)
      .add("free_space", "free space", 179200, Unit::kMib)
      .add_values("oem", "OEM strings", {"a", "b"}, 1)
      .add_values("list", "list", {"c"})
      .add("disks", "disks", std::vector<Facts>{});
  EXPECT_EQ(doc.to_json(), json::parse(R"({"processor": {"max_clock_mhz": 3000, "load_percent": 7,
      "name": null}, "power_limit_w": 15.5, "limit_w": 20, "free_space_mib": 179200, "oem": ["a", "b"],
      "list": ["c"], "disks": []})"));
  EXPECT_EQ(doc.to_text(), "processor:\n"
                           "  max clock: 3000 MHz\n"
                           "  load: 7%\n"
                           "  name: (absent)\n"
                           "processor power limit: 15.5 W\n"
                           "whole limit: 20 W\n"
                           "free space: 179200 MiB\n"
                           "OEM strings:\n"
                           "  [1] a\n"
                           "  [2] b\n"
                           "list:\n"
                           "  [0] c\n"
                           "disks: (none)\n");
}

// The plot's format follows the file name; the PNG is the picture of the
// ramp: each channel's line in its colour, and text (title, ticks, labels).
TEST(HalctlPlot, FormatByNameAndPicture) {
  using halctl::PlotFormat;
  const std::pair<const char *, std::optional<PlotFormat>> names[] = {
      {"ramp.svg", PlotFormat::kSvg},   {"dir.png/ramp.SVG", PlotFormat::kSvg},
      {"a/ramp.png", PlotFormat::kPng}, {"RAMP.PNG", PlotFormat::kPng},
      {"ramp.jpg", std::nullopt},       {"ramp", std::nullopt},
      {".png", std::nullopt},           {"ramp.png/", std::nullopt},
  };
  for (auto &[name, format] : names)
    EXPECT_EQ(halctl::plot_format(name), format) << name;

  // Red rises to full at input 128; green is the identity; blue stays at 0.
  std::vector<uint16_t> ramp(768);
  for (size_t i = 0; i < 256; ++i) {
    ramp[i] = uint16_t(std::min<size_t>(65535, i * 512));
    ramp[256 + i] = uint16_t(i * 257);
  }
  std::string bytes = halctl::plot_ramp(PlotFormat::kPng, ramp, "slider 128");
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 440u);
  auto count = [&](uint8_t r, uint8_t g, uint8_t b, unsigned top, unsigned bottom) {
    size_t n = 0;
    for (unsigned row = top; row < bottom; ++row)
      for (unsigned col = 0; col < image.width; ++col) {
        const uint8_t *p = &pixels[(size_t(row) * image.width + col) * 3];
        n += p[0] == r && p[1] == g && p[2] == b;
      }
    return n;
  };
  EXPECT_GT(count(0xd6, 0x27, 0x28, 0, 440), 500u);   // red
  EXPECT_GT(count(0x2c, 0xa0, 0x2c, 0, 440), 300u);   // green, dashed
  EXPECT_GT(count(0x44, 0x44, 0x44, 0, 30), 100u);    // the title's text
  EXPECT_GT(count(0x44, 0x44, 0x44, 395, 440), 200u); // tick numbers and the axis label
  // Blue lies along the bottom axis: its line covers the axis there.
  EXPECT_GT(count(0x1f, 0x77, 0xb4, 385, 395), 500u);

  std::string svg = halctl::plot_ramp(PlotFormat::kSvg, ramp, "slider 128");
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_NE(svg.find(">slider 128</text>"), std::string::npos);
}

} // namespace
