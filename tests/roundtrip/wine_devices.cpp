// wine_devices: adds to Wine's device tree the devices a laptop has and a
// fresh Wine prefix lacks, so that the round trip compares the types that
// walk them: an audio codec (of the vendor the audio list keeps), a network
// card and a device whose driver failed (problem code 28). They stay in the
// prefix, which the round trip makes for one environment alone. Exit 0 when
// every device and property was registered, 1 otherwise.
#include "device_properties.h"
#include "registered_device.h"

#include <cstdio>
#include <string>

namespace {

using WString = wintest::RegisteredDevice::WString;

constexpr GUID kMediaClass = {
    0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kNetworkClass = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kSystemClass = {
    0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

struct Made {
  const GUID *cls;
  const WCHAR *instance;
  const WCHAR *hardware_id;
  const WCHAR *description;
  const WCHAR *maker;
  const WCHAR *driver_version;
  DWORD problem;
};

const Made kDevices[] = {
    {&kMediaClass, L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0295\\ROUNDTRIP0",
     L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0295&SUBSYS_C0DE0001", L"Contoso High Definition Audio",
     L"Contoso Audio", L"6.0.9235.1", 0},
    {&kNetworkClass, L"PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01\\4&1a2b3c4d&0&0010",
     L"PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01", L"Contoso Wi-Fi 7 BE200 320MHz", L"Contoso",
     L"23.40.0.4", 0},
    {&kSystemClass, L"ACPI\\CTSO0F17\\0", L"ACPI\\CTSO0F17", L"Contoso Sensor Hub", L"Contoso",
     L"1.0.0.7", 28},
};

// Wine keeps the registry properties apart from the device properties: the
// ID, description and manufacturer are set both ways.
bool Register(const Made &m) {
  wintest::RegisteredDevice device(*m.cls, m.instance);
  bool ok = device.registered() && device.SetRegistry(SPDRP_HARDWAREID, m.hardware_id, true) &&
            device.SetRegistry(SPDRP_DEVICEDESC, m.description) &&
            device.SetRegistry(SPDRP_MFG, m.maker) &&
            device.Set(wintest::kHardwareIds, DEVPROP_TYPE_STRING_LIST, m.hardware_id) &&
            device.Set(wintest::kDeviceDesc, DEVPROP_TYPE_STRING, m.description) &&
            device.Set(wintest::kManufacturer, DEVPROP_TYPE_STRING, m.maker) &&
            device.Set(wintest::kDriverVersion, DEVPROP_TYPE_STRING, m.driver_version) &&
            device.Set(wintest::kProblemCode, m.problem);
  if (ok) device.Keep();
  return ok;
}

} // namespace

int main() {
  int status = 0;
  for (const Made &m : kDevices) {
    if (Register(m)) continue;
    std::fprintf(stderr, "wine_devices: could not register %ls\n", m.instance);
    status = 1;
  }
  return status;
}
