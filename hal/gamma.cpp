// Gamma ramps for the Intel back-end: the colour-temperature slider or three
// channel gains, with the blue-light reduction, become a diagonal 3 x 3
// coefficient matrix, the matrix becomes 256 levels per channel, and the
// Intel object loads them into the active display.
//
// The arithmetic is fixed to the operation: which steps are single and which
// double precision, and where a multiply-subtract rounds once, decide the
// last unit of every level.
#include <windows.h>

#include <gfx/igfx.h>
#include <util/logtool.h>

#include "display.h"
#include "owners.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char kSetGammaSignature[] = "int __cdecl SetGamma(unsigned int *)";
constexpr const char kSetGammaForRgbSignature[] = "int __cdecl SetGammaForRgb(float *)";

constexpr uint32_t kLevelMax = 255;
// The strongest blue-light setting keeps 82 % of blue; the span is the double
// that 1 - 0.82 gives, as the reduction has always used it.
constexpr double kBlueLightSpan = 1.0 - 0.82;
// The slider's pull on the channels it reduces, per unit of distance from
// neutral (128) scaled to 0..1.
constexpr float kCoolerPull = 0.06f;       // red and green
constexpr float kWarmerPull = 0.15f;       // blue
constexpr float kSliderScale = 0.0078125f; // 1 / 128
constexpr uint32_t kNeutral = 128;

using Ramp = HeapBlock<USHORT>;

Ramp AllocateRamp() { return Ramp(static_cast<USHORT *>(std::malloc(igfx::kRampBytes))); }

uint32_t Clamp255(uint32_t value) { return value < kLevelMax ? value : kLevelMax; }

// The factor on the blue coefficient for a clamped blue-light value.
float BlueLightFactor(uint32_t blue) {
  double share = double(blue) / 255.0;
  float reduction = float(share * kBlueLightSpan);
  return 1.0f - reduction;
}

// Truncation toward zero into u32: negative and NaN give 0, values past the
// range 4294967295.
uint32_t BlueLightOfFloat(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return 0xFFFFFFFF;
  return uint32_t(value);
}

// Level = the value rounded half away from zero, 0 to 65535. NaN and values
// not below 65535 give 65535; NaN never reaches an integer conversion.
USHORT Level(double value) {
  double rounded = std::round(value);
  if (!(rounded < 65535.0)) return 65535;
  if (rounded < 0.0) return 0;
  return USHORT(rounded);
}

void Diagonal(double (&matrix)[3][3], double red, double green, double blue) {
  std::memset(matrix, 0, sizeof(matrix));
  matrix[0][0] = red;
  matrix[1][1] = green;
  matrix[2][2] = blue;
}

// Steps 5 and 6 of the slider form: the three coefficients in single
// precision, each reduction one fused multiply-subtract.
void SliderMatrix(uint32_t temperature, uint32_t blue, double (&matrix)[3][3]) {
  float red_green = 1.0f;
  float blue_coefficient = 1.0f;
  if (temperature >= kNeutral) {
    float a = float(temperature - kNeutral) * kSliderScale;
    red_green = std::fma(-a, kCoolerPull, 1.0f);
  } else {
    float a = float(kNeutral - temperature) * kSliderScale;
    blue_coefficient = std::fma(-a, kWarmerPull, 1.0f);
  }
  double factor = double(BlueLightFactor(blue));
  Diagonal(matrix, double(red_green), double(red_green), double(blue_coefficient) * factor);
}

void GainsMatrix(const float (&gains)[3], uint32_t blue, double (&matrix)[3][3]) {
  double factor = double(BlueLightFactor(blue));
  Diagonal(matrix, double(gains[0]), double(gains[1]), double(gains[2]) * factor);
}

#define GAMMA_LOG(signature, name, items)                                                          \
  LOGTOOL_STREAM(info, signature, name, "[Display::SetGamma] " << items)

// Steps 7 to 10 of both forms, logged under the calling function's name.
INT LoadRamp(const double (&matrix)[3][3], USHORT *ramp, const char *signature, const char *name) {
  CreateGammaRamp(matrix, ramp);
  GAMMA_LOG(signature, name, "CreateGammaRamp");
  DWORD device_id = GetActiveDeviceID();
  GAMMA_LOG(signature, name, "GetActiveDeviceID: " << device_id);
  if (device_id == 0) return 0;
  igfx::CUIExternal8 *cui = DisplayIntelInterface();
  if (!cui) return 0;
  ULONG status = 0;
  HRESULT hr = cui->SetGammaRamp(device_id, igfx::kRampBytes, ramp, &status);
  if (FAILED(hr) || status != 0) return 0;
  GAMMA_LOG(signature, name, "CUIExternal8->SetGammaRamp SUCCESS");
  return 1;
}

// Only the Intel back-end loads ramps; with ADL alone the colour goes through
// ADL instead.
bool IntelServes(const char *signature, const char *name) {
  if (DisplayIntelReady()) return true;
  if (DisplayAdlReady()) GAMMA_LOG(signature, name, "AMD: ");
  return false;
}

} // namespace

void CreateGammaRamp(const double (&matrix)[3][3], USHORT *ramp) {
  double sums[3];
  for (int c = 0; c < 3; ++c)
    sums[c] = (matrix[c][1] + matrix[c][0]) + matrix[c][2];
  for (ULONG i = 0; i < igfx::kRampLevels; ++i) {
    double x = double(i) / 255.0;
    for (int c = 0; c < 3; ++c) {
      double value = (x * sums[c]) * 65535.0;
      ramp[c * igfx::kRampLevels + i] = Level(value);
    }
  }
}

INT SetGamma(const void *Buffer) {
  Ramp ramp = AllocateRamp();
  if (!ramp) return 0;
  uint32_t input[2];
  std::memcpy(input, Buffer, sizeof(input));
  GAMMA_LOG(kSetGammaSignature, "SetGamma",
            "uColorTemp: " << input[0] << " uColorBlue: " << input[1]);
  uint32_t temperature = Clamp255(input[0]);
  uint32_t blue = Clamp255(input[1]);
  if (!IntelServes(kSetGammaSignature, "SetGamma")) return 0;
  double matrix[3][3];
  SliderMatrix(temperature, blue, matrix);
  return LoadRamp(matrix, ramp.get(), kSetGammaSignature, "SetGamma");
}

INT SetGammaForRgb(const void *Buffer) {
  Ramp ramp = AllocateRamp();
  if (!ramp) return 0;
  float input[4];
  std::memcpy(input, Buffer, sizeof(input));
  uint32_t blue_input = BlueLightOfFloat(input[3]);
  GAMMA_LOG(kSetGammaForRgbSignature, "SetGammaForRgb", "uColorBlue: " << blue_input);
  uint32_t blue = Clamp255(blue_input);
  if (!IntelServes(kSetGammaForRgbSignature, "SetGammaForRgb")) return 0;
  const float gains[3] = {input[0], input[1], input[2]};
  double matrix[3][3];
  GainsMatrix(gains, blue, matrix);
  return LoadRamp(matrix, ramp.get(), kSetGammaForRgbSignature, "SetGammaForRgb");
}
