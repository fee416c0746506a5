// WiFi radio: reads and switches the radio of the first WLAN interface
// through the WLAN API.
#include "dispatch.h"
#include "export_guard.h"

#include <hal/hal_wifi.h>
#include <util/logtool.h>

#include <windows.h>
#include <wlanapi.h>

#include <stdlib.h>
#include <string.h>

static_assert(sizeof(WIFI_INTERFACE_ENTRY) == sizeof(WLAN_INTERFACE_INFO),
              "a WiFi entry is a byte copy of WLAN_INTERFACE_INFO");
static_assert(sizeof(WIFI_RADIO_STATE_RECORD) <= sizeof(WLAN_RADIO_STATE),
              "the radio state record is the start of WLAN_RADIO_STATE");

namespace {

// The WLAN API version the module asks for (Windows Vista and later).
constexpr DWORD kClientVersion = 2;

// A WLAN client handle, closed when its owner goes.
class UniqueWlanHandle {
public:
  UniqueWlanHandle() = default;
  UniqueWlanHandle(const UniqueWlanHandle &) = delete;
  UniqueWlanHandle &operator=(const UniqueWlanHandle &) = delete;
  ~UniqueWlanHandle() { reset(); }

  HANDLE get() const { return handle_; }
  PHANDLE put() {
    reset();
    return &handle_;
  }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (handle_) WlanCloseHandle(handle_, nullptr);
    handle_ = nullptr;
  }

private:
  HANDLE handle_ = nullptr;
};

// A block that a WLAN API call allocated, given back with WlanFreeMemory.
class UniqueWlanMemory {
public:
  explicit UniqueWlanMemory(PVOID memory = nullptr) : memory_(memory) {}
  UniqueWlanMemory(const UniqueWlanMemory &) = delete;
  UniqueWlanMemory &operator=(const UniqueWlanMemory &) = delete;
  ~UniqueWlanMemory() { reset(); }

  void reset() {
    if (memory_) WlanFreeMemory(memory_);
    memory_ = nullptr;
  }

private:
  PVOID memory_;
};

const WIFI_INTERFACE_ENTRY &FirstEntry(const WIFI_DEVICE_LIST &list) {
  return *reinterpret_cast<const WIFI_INTERFACE_ENTRY *>(reinterpret_cast<const BYTE *>(&list) +
                                                         sizeof(WIFI_DEVICE_LIST));
}

// Reads the radio state of the first interface into `record`. A list
// without interfaces has no GUID to ask about and fails before any platform
// call.
bool QueryRadioState(const WIFI_DEVICE_LIST &list, WIFI_RADIO_STATE_RECORD &record) {
  if (list.Count == 0) {
    log_error("[WifiQueryInformation] no WLAN interface");
    return false;
  }
  GUID guid = FirstEntry(list).InterfaceGuid;
  DWORD size = 0;
  PVOID data = nullptr;
  DWORD result = WlanQueryInterface(list.ClientHandle, &guid, wlan_intf_opcode_radio_state, nullptr,
                                    &size, &data, nullptr);
  UniqueWlanMemory owner(data);
  if (result != ERROR_SUCCESS) {
    log_error("[WifiQueryInformation] WlanQueryInterface <wlan_intf_opcode_radio_state> "
              "Error:%08X",
              result);
    return false;
  }
  const auto *radio = static_cast<const WLAN_RADIO_STATE *>(data);
  log_info("[WifiQueryInformation] WlanQueryInterface <wlan_intf_opcode_radio_state> "
           "dot11SoftwareRadioState:%08X dot11HardwareRadioState:%08X",
           DWORD(radio->PhyRadioState[0].dot11SoftwareRadioState),
           DWORD(radio->PhyRadioState[0].dot11HardwareRadioState));
  memcpy(&record, data, sizeof(record));
  return true;
}

// Switches the radio on (`on` non-zero) or off. Returns 1 once the state
// could be read, whether or not the platform took the change.
INT SetRadioState(const WIFI_DEVICE_LIST &list, ULONG on) {
  WIFI_RADIO_STATE_RECORD current;
  if (!QueryRadioState(list, current)) {
    log_error("[WifiSetInformation] HalQueryInformation <WIFI_RADIO_STATE> Error:%08X", 0u);
    return 0;
  }
  const DOT11_RADIO_STATE desired = on ? dot11_radio_state_on : dot11_radio_state_off;
  if (current.SoftwareRadioState == ULONG(desired)) {
    log_error("[WifiSetInformation] state.dot11HardwareRadioState == "
              "state.dot11SoftwareRadioState");
    return 1;
  }
  WLAN_PHY_RADIO_STATE request;
  request.dwPhyIndex = 0;
  request.dot11SoftwareRadioState = desired;
  request.dot11HardwareRadioState = DOT11_RADIO_STATE(current.SoftwareRadioState);
  GUID guid = FirstEntry(list).InterfaceGuid;
  DWORD result = WlanSetInterface(list.ClientHandle, &guid, wlan_intf_opcode_radio_state,
                                  sizeof(request), &request, nullptr);
  if (result != ERROR_SUCCESS) {
    log_error("[WifiSetInformation] WlanSetInterface Result:%08X wlan_intf_opcode_radio_state "
              "dot11HardwareRadioState:%d dot11SoftwareRadioState:%d",
              result, int(request.dot11HardwareRadioState), int(request.dot11SoftwareRadioState));
  }
  log_info("[WifiSetInformation] WlanSetInterface <wlan_intf_opcode_radio_state> "
           "dot11SoftwareRadioState:%d dot11HardwareRadioState:%d",
           int(desired), int(current.SoftwareRadioState));
  return 1;
}

// A WiFi list that lives for one exported call: its handle is closed and
// the block freed when the call ends.
class ScopedWifiList {
public:
  ScopedWifiList() = default;
  ScopedWifiList(const ScopedWifiList &) = delete;
  ScopedWifiList &operator=(const ScopedWifiList &) = delete;
  ~ScopedWifiList() {
    if (!list_) return;
    WifiClose(list_);
    free(list_);
  }

  bool Init() {
    PVOID context = nullptr;
    INT result = WifiInit(&context);
    list_ = static_cast<PWIFI_DEVICE_LIST>(context);
    return result && list_;
  }
  const WIFI_DEVICE_LIST &get() const { return *list_; }

private:
  PWIFI_DEVICE_LIST list_ = nullptr;
};

} // namespace

INT WifiInit(PVOID *Context) {
  // The list and its open handle would have nowhere to go.
  if (!Context) return 0;
  DWORD negotiated = 0;
  UniqueWlanHandle handle;
  DWORD result = WlanOpenHandle(kClientVersion, nullptr, &negotiated, handle.put());
  if (result != ERROR_SUCCESS) {
    log_error("[WifiInit] WlanOpenHandle Error Result:%08X", result);
    return 0;
  }
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
  result = WlanEnumInterfaces(handle.get(), nullptr, &interfaces);
  if (result != ERROR_SUCCESS) {
    handle.reset();
    log_error("[WifiInit] WlanEnumInterfaces Error Result:%08X", result);
    return 0;
  }
  UniqueWlanMemory interfaces_owner(interfaces);

  const DWORD count = interfaces->dwNumberOfItems;
  const size_t size = sizeof(WIFI_DEVICE_LIST) + size_t(count) * sizeof(WIFI_INTERFACE_ENTRY);
  auto *list = static_cast<PWIFI_DEVICE_LIST>(malloc(size));
  *Context = list;
  if (!list) {
    interfaces_owner.reset();
    handle.reset();
    log_error("[WifiInit] malloc Error");
    return 0;
  }
  list->Size = ULONG(size);
  list->Count = count;
  list->ClientHandle = handle.release();
  memcpy(reinterpret_cast<BYTE *>(list) + sizeof(WIFI_DEVICE_LIST), interfaces->InterfaceInfo,
         size_t(count) * sizeof(WIFI_INTERFACE_ENTRY));
  return 1;
}

INT WifiQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                         PULONG Returned) {
  if (InformationClass != WIFI_RADIO_STATE || Length < sizeof(WIFI_RADIO_STATE_RECORD)) return 0;
  if (!Context || !Buffer || !Returned) return 0;
  WIFI_RADIO_STATE_RECORD record;
  if (!QueryRadioState(*static_cast<const WIFI_DEVICE_LIST *>(Context), record)) return 0;
  memcpy(Buffer, &record, sizeof(record));
  *Returned = sizeof(record);
  return 1;
}

INT WifiSetInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length) {
  if (InformationClass != WIFI_RADIO_STATE || Length < sizeof(ULONG)) return 0;
  if (!Context || !Buffer) return 0;
  ULONG on = 0;
  memcpy(&on, Buffer, sizeof(on));
  return SetRadioState(*static_cast<const WIFI_DEVICE_LIST *>(Context), on);
}

INT WifiClose(PVOID Context) {
  if (!Context) return 0;
  auto *list = static_cast<PWIFI_DEVICE_LIST>(Context);
  if (list->ClientHandle) WlanCloseHandle(list->ClientHandle, nullptr);
  list->ClientHandle = nullptr;
  return 1;
}

HALEXPORT INT QueryWifiStatus(PULONG RadioOff) {
  return GuardedExport([&] {
    if (!RadioOff) return 0;
    ScopedWifiList list;
    if (!list.Init()) return 0;
    WIFI_RADIO_STATE_RECORD record;
    if (!QueryRadioState(list.get(), record)) return 0;
    *RadioOff = record.SoftwareRadioState != WIFI_RADIO_ON ? 1 : 0;
    return 1;
  });
}

HALEXPORT INT set_wifi(PULONG RadioOff) {
  return GuardedExport([&] {
    // Checked before the radio is touched: a toggle nobody can be told of
    // is not made.
    if (!RadioOff) return 0;
    ScopedWifiList list;
    if (!list.Init()) return 0;
    WIFI_RADIO_STATE_RECORD record;
    if (!QueryRadioState(list.get(), record)) return 0;
    // Unknown counts as off.
    const bool switch_on = record.SoftwareRadioState != WIFI_RADIO_ON;
    if (!SetRadioState(list.get(), switch_on ? 1 : 0)) return 0;
    *RadioOff = switch_on ? 0 : 1;
    return 1;
  });
}
