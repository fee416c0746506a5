// The simulated machine's device tree, for tests and for the platform areas
// that answer from it: SetupAPI (device information sets, device interfaces,
// device properties) and WMI's Win32_PnPEntity and Win32_NetworkAdapter.
//
// Changes made through `sim::devices()` are seen by the next platform call;
// a device removed through SetupDiRemoveDevice is gone from here too.
#pragma once

#include <windows.h>
#include <devpropdef.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One typed value of a device's property store, as SetupDiGetDevicePropertyW
// hands it out.
struct DeviceProperty {
  DEVPROPKEY key{};
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  std::vector<uint8_t> data;

  static DeviceProperty string(const DEVPROPKEY &key, std::u16string_view text);
  static DeviceProperty string_list(const DEVPROPKEY &key,
                                    const std::vector<std::u16string> &texts);
  static DeviceProperty uint32(const DEVPROPKEY &key, uint32_t value);
  // 100-ns units since 1601-01-01 00:00 UTC.
  static DeviceProperty filetime(const DEVPROPKEY &key, uint64_t value);
  static DeviceProperty guid(const DEVPROPKEY &key, const GUID &value);
  // Any type with any bytes, for a property that does not hold what its key
  // promises.
  static DeviceProperty raw(const DEVPROPKEY &key, DEVPROPTYPE type, std::vector<uint8_t> data);

  // The value read back: text up to its first NUL (the first string of a
  // list), every string of a list, a UINT32; nullopt for another type.
  std::optional<std::u16string> as_string() const;
  std::optional<std::vector<std::u16string>> as_string_list() const;
  std::optional<uint32_t> as_uint32() const;
};

// A device interface: its interface class and the path a program opens.
struct DeviceInterface {
  GUID interface_class{};
  std::u16string path;
};

// What Win32_NetworkAdapter tells of a network device beyond its properties.
struct NetworkAdapterInfo {
  std::optional<GUID> guid;
  std::u16string mac_address; // "00:1A:2B:3C:4D:5E"; empty: none
  std::u16string adapter_type;
  std::u16string connection_id;
  uint64_t speed = 0;
  bool physical = true;
};

struct Device {
  std::u16string instance_id;
  // None: a device without a setup class (no driver was ever installed).
  std::optional<GUID> setup_class;
  bool present = true;
  std::vector<DeviceProperty> properties;
  std::vector<DeviceInterface> interfaces;
  // Non-zero: SetupDiRemoveDevice refuses the device with this error.
  DWORD refuse_removal = 0;
  std::optional<NetworkAdapterInfo> network;
  // The device instance handle (SP_DEVINFO_DATA::DevInst); 0 until the tree
  // gives the device one.
  DWORD devinst = 0;

  // The stored property, or null. Properties the tree derives (instance ID,
  // enumerator, class name, class GUID and the shown name) are not stored; see property().
  const DeviceProperty *stored(const DEVPROPKEY &key) const;
  // The property as SetupAPI reads it: the stored one, else the derived one.
  std::optional<DeviceProperty> property(const DEVPROPKEY &key) const;
  void set(DeviceProperty property); // replaces one with the same key
  void erase(const DEVPROPKEY &key);
  // The stored string of a key, empty when there is none.
  std::u16string text(const DEVPROPKEY &key) const;
  // DEVPKEY_Device_ProblemCode, 0 when there is none.
  uint32_t problem_code() const;
};

struct DeviceTree {
  std::vector<Device> devices;

  // By instance ID, compared without regard to case as Windows does.
  Device *find(std::u16string_view instance_id);
  const Device *find(std::u16string_view instance_id) const;
};

// The machine's device tree (the built-in machine until a profile is loaded),
// to change: the classes made from it (Win32_PnPEntity, ...) are made afresh
// after each call.
DeviceTree &devices();
// The same tree, to read.
const DeviceTree &device_tree();
// Counts the changes the tree may have had (each call of devices() is one).
uint64_t device_tree_changes();

// Number of device information sets made and not yet destroyed.
long open_device_info_sets();

// The class name Windows gives a setup class ("Net", "Display", ...), empty
// for a class this platform does not name.
std::u16string setup_class_name(const GUID &setup_class);

} // namespace sim
