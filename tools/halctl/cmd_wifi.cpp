// halctl wifi [status|on|off|toggle]: the radio of the first WLAN interface,
// and the WiFi section of `halctl info`.
//
// The library reports and switches the radio's software state (the state
// Windows sets). A radio is on only when its hardware switch is on as well,
// and a driver may refuse a change although the library's set succeeds; so
// halctl reads the hardware state itself from the WLAN API (as any tool may,
// on the list's own client handle) and, after a switch, reads both back and
// says what is now true.
#include "command.h"
#include "hal_list.h"

#include <hal/hal.h>
#include <wlanapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace halctl::wifi {
namespace {

const char *RadioName(ULONG state) {
  switch (state) {
  case WIFI_RADIO_ON: return "on";
  case WIFI_RADIO_OFF: return "off";
  default: return "unknown";
  }
}

json InterfaceStateValue(ULONG state) {
  static const char *const kNames[] = {"not_ready",     "connected",     "ad_hoc_network_formed",
                                       "disconnecting", "disconnected",  "associating",
                                       "discovering",   "authenticating"};
  if (state < std::size(kNames)) return kNames[state];
  return state;
}

// A block the WLAN API handed out, given back with WlanFreeMemory.
struct WlanMemoryFree {
  void operator()(void *p) const { WlanFreeMemory(p); }
};
using WlanMemory = std::unique_ptr<void, WlanMemoryFree>;

// The radio of the first interface: the software state as the library
// reports it, the hardware switch as the WLAN API reports it.
struct Radio {
  ULONG software = WIFI_RADIO_UNKNOWN;
  std::optional<ULONG> hardware; // unknown when the WLAN API did not say
  ULONG phys = 0;

  bool on() const { return software == WIFI_RADIO_ON && hardware == ULONG(WIFI_RADIO_ON); }
  Facts ToFacts() const {
    Facts f;
    f.add("state", "state", on() ? "on" : "off")
        .add("software", "software", RadioName(software))
        .add("hardware", "hardware switch", hardware ? json(RadioName(*hardware)) : json(nullptr))
        .add("phys", "PHYs", phys);
    return f;
  }
};

// The WiFi list of one HalInit; its handle is closed and the block freed when
// it goes.
class WifiList {
public:
  WifiList()
      : list_(InitList<WIFI_DEVICE_LIST>([](PVOID *c) { return HalInit(HAL_DEVICE_WIFI, c); })) {}
  WifiList(const WifiList &) = delete;
  WifiList &operator=(const WifiList &) = delete;
  ~WifiList() {
    if (!list_) return;
    HalCloseDevice(HAL_DEVICE_WIFI, list_.get());
  }

  PWIFI_DEVICE_LIST get() const { return list_.get(); }

  std::vector<Facts> Interfaces() const {
    std::vector<Facts> out;
    if (!list_) return out;
    for (ULONG i = 0; i < list_->Count; ++i) {
      const WIFI_INTERFACE_ENTRY &entry = WIFI_DEVICE_LIST_ENTRIES(list_.get())[i];
      Facts f;
      f.add("guid", "GUID", guid_text(entry.InterfaceGuid))
          .add("description", "description",
               wide_text(entry.InterfaceDescription, std::size(entry.InterfaceDescription)))
          .add("state", "state", InterfaceStateValue(entry.InterfaceState));
      out.push_back(std::move(f));
    }
    return out;
  }

  // The radio now; nothing when the library could not read it.
  std::optional<Radio> ReadRadio() const {
    if (!list_ || list_->Count == 0) return std::nullopt;
    WIFI_RADIO_STATE_RECORD record = {};
    ULONG returned = 0;
    if (!HalQueryInformation(HAL_DEVICE_WIFI, list_.get(), WIFI_RADIO_STATE, &record,
                             sizeof(record), &returned))
      return std::nullopt;
    Radio radio;
    radio.software = record.SoftwareRadioState;
    radio.phys = record.NumberOfPhys;
    radio.hardware = HardwareState(record.PhyIndex);
    return radio;
  }

private:
  std::optional<ULONG> HardwareState(ULONG phy_index) const {
    DWORD size = 0;
    PVOID data = nullptr;
    const GUID &guid = WIFI_DEVICE_LIST_ENTRIES(list_.get())[0].InterfaceGuid;
    DWORD rc = WlanQueryInterface(list_->ClientHandle, &guid, wlan_intf_opcode_radio_state, nullptr,
                                  &size, &data, nullptr);
    WlanMemory owned(data);
    if (rc != ERROR_SUCCESS || !data || size < sizeof(WLAN_RADIO_STATE)) return std::nullopt;
    const auto *state = static_cast<const WLAN_RADIO_STATE *>(data);
    ULONG phys = std::min<ULONG>(state->dwNumberOfPhys, WLAN_MAX_PHY_INDEX);
    for (ULONG i = 0; i < phys; ++i)
      if (state->PhyRadioState[i].dwPhyIndex == phy_index)
        return ULONG(state->PhyRadioState[i].dot11HardwareRadioState);
    return std::nullopt;
  }

  HalList<WIFI_DEVICE_LIST> list_;
};

struct WifiArgs {
  std::string action = "status";
};

WifiArgs &args() {
  static WifiArgs a;
  return a;
}

Facts RadioFacts(const std::optional<Radio> &radio) {
  return radio ? radio->ToFacts() : Facts().add("state", "state", json(nullptr));
}

int RunStatus() {
  WifiList list;
  std::optional<Radio> radio = list.ReadRadio();
  Facts f;
  f.add("interfaces", "interfaces", list.Interfaces())
      .add("radio", "WiFi radio", RadioFacts(radio));
  if (!radio) return report(f, kFailed, "the library could not read the WiFi radio");
  return report(f);
}

// Switches the radio to `on` (through HalSetInformation) or the other way
// (set_wifi, toggle), then reads it back.
int RunSwitch(std::optional<bool> wanted) {
  WifiList list;
  std::optional<Radio> before = list.ReadRadio();
  if (!before) {
    Facts f;
    f.add("radio", "WiFi radio", RadioFacts(before));
    return report(f, kFailed, "the library could not read the WiFi radio");
  }
  // The toggle counts an unknown state as off, as the library does.
  bool on = wanted.value_or(before->software != WIFI_RADIO_ON);
  INT result = 0;
  if (wanted) {
    ULONG value = on ? 1 : 0;
    result = HalSetInformation(HAL_DEVICE_WIFI, list.get(), WIFI_RADIO_STATE, &value, sizeof(value),
                               nullptr);
  } else {
    ULONG switched_off = 0;
    result = set_wifi(&switched_off);
    on = switched_off == 0;
  }
  std::optional<Radio> after = list.ReadRadio();
  Facts f;
  f.add("requested", "requested", on ? "on" : "off").add("radio", "WiFi radio", RadioFacts(after));
  if (!result) return report(f, kFailed, "the library could not switch the WiFi radio");
  if (!after) return report(f, kFailed, "the library could not read the WiFi radio back");
  if (after->software != (on ? ULONG(WIFI_RADIO_ON) : ULONG(WIFI_RADIO_OFF)))
    return report(f, kFailed,
                  std::string("the driver refused to switch the WiFi radio ") +
                      (on ? "on" : "off"));
  if (on && !after->on())
    return report(f, kFailed, "the WiFi radio stays off: its hardware switch is off");
  return report(f);
}

int RunWifi(const Options &) {
  const std::string &action = args().action;
  if (action == "on" || action == "off") return RunSwitch(action == "on");
  if (action == "toggle") return RunSwitch(std::nullopt);
  return RunStatus();
}

Registration reg(Command{"wifi",
                         [](CLI::App &app) {
                           CLI::App *sub = app.add_subcommand(
                               "wifi", "read or switch the radio of the first WLAN interface");
                           sub->add_option("action", args().action,
                                           "status (default), on, off, or toggle")
                               ->check(CLI::IsMember({"status", "on", "off", "toggle"}));
                           return sub;
                         },
                         RunWifi});

InfoRegistration info(InfoSection{"wifi", "WiFi", 40, [] {
                                    WifiList list;
                                    Facts f;
                                    f.add("interfaces", "interfaces", list.Interfaces())
                                        .add("radio", "WiFi radio", RadioFacts(list.ReadRadio()));
                                    return f;
                                  }});

} // namespace
} // namespace halctl::wifi
