// The rows of the fault sweep; see operations.h for how to add one.
#include "operations.h"

#include <hal/hal.h>
#include <hal/wmi.h>
#include <util/deviceinfo.h>
#include <util/readreg.h>
#include <util/stringproc.h>

#include <sim/graphics.h>

#include "display_machine.h"
#include "guard_sweep.h"

#include <atlbase.h>
#include <endpointvolume.h>
#include <wbemidl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

// Reaches the members of CWMI that are exported but private.
class CWMITestPeer {
public:
  static bool InitCom(CWMI &wmi) { return wmi.InitCom(); }
  static bool InitSecurity(CWMI &wmi) { return wmi.InitSecurity(); }
  // The caller releases both pointers whatever the result, also when the
  // call throws.
  static bool InitInstance(CWMI &wmi) {
    ATL::CComPtr<IWbemLocator> locator;
    ATL::CComPtr<IWbemServices> services;
    return wmi.InitInstance(locator.p, services.p);
  }
  static WString GetObjectPath(CWMI &wmi) { return wmi.GetObjectPath(TEXT("OemWMIMethod")); }
  static UINT GetCpuType(CWMI &wmi) { return UINT(wmi.GetCpuType()); }
  static bool SetOdvpXToDefault(CWMI &wmi, UINT index) { return wmi.SetOdvpXToDefault(index); }
};

namespace sweep {

// ---------------------------------------------------------------------------
// Outputs

PVOID Outputs::Buffer(size_t size) {
  areas_.push_back(std::make_unique<Bytes>(size, kMarker));
  return areas_.back()->data();
}

PULONG Outputs::Length() { return static_cast<PULONG>(Buffer(sizeof(ULONG))); }

PVOID *Outputs::Pointer() {
  PVOID *pointer = static_cast<PVOID *>(Buffer(sizeof(PVOID)));
  pointers_.push_back(pointer);
  return pointer;
}

INT Outputs::Answer(const std::basic_string<WCHAR> &text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  answers_.insert(answers_.end(), bytes, bytes + text.size() * sizeof(WCHAR));
  return text.empty() ? 0 : 1;
}

INT Outputs::Answer(const std::string &text) {
  answers_.insert(answers_.end(), text.begin(), text.end());
  return text.empty() ? 0 : 1;
}

INT Outputs::Flag(bool value) {
  if (!value) return 0;
  answers_.push_back(1);
  return 1;
}

INT Outputs::Number(UINT value, UINT failure) {
  if (value == failure) return 0;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
  answers_.insert(answers_.end(), bytes, bytes + sizeof(value));
  return 1;
}

Bytes Outputs::Seen() const {
  Bytes seen;
  for (const auto &area : areas_) {
    // A pointer differs from run to run: whether it was written is what
    // counts.
    auto pointer = std::find(pointers_.begin(), pointers_.end(), static_cast<void *>(area->data()));
    if (pointer != pointers_.end()) {
      Bytes marker(sizeof(PVOID), kMarker);
      seen.push_back(*area == marker ? 0 : 1);
      continue;
    }
    seen.insert(seen.end(), area->begin(), area->end());
  }
  seen.insert(seen.end(), answers_.begin(), answers_.end());
  return seen;
}

bool Outputs::Untouched() const {
  if (!answers_.empty()) return false;
  for (const auto &area : areas_)
    for (uint8_t b : *area)
      if (b != kMarker) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Row makers

Operation CExport(std::string name, std::function<INT(Outputs &)> body) {
  Operation op;
  op.name = std::move(name);
  op.boundary = Boundary::CExport;
  op.body = [body = std::move(body)](Outputs &o, Context &) { return body(o); };
  return op;
}

Operation Member(std::string name, std::function<INT(Outputs &)> body) {
  Operation op = CExport(std::move(name), std::move(body));
  op.boundary = Boundary::Member;
  return op;
}

Operation WithWifiList(std::string name, std::function<INT(Outputs &, PVOID list)> body) {
  Operation op;
  op.name = std::move(name);
  op.setup = [](Context &c) { HalInit(HAL_DEVICE_WIFI, &c.list); };
  op.body = [body = std::move(body)](Outputs &o, Context &c) { return body(o, c.list); };
  op.release = [](Outputs &, Context &c, INT) {
    HalCloseDevice(HAL_DEVICE_WIFI, c.list);
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

namespace {

using WString = std::basic_string<WCHAR>;

const WCHAR kCimv2[] = TEXT("ROOT\\CIMV2");
const WCHAR kWmiRoot[] = TEXT("ROOT\\WMI");

// HalInit for a type that hands out its list: a successful run holds the
// list and what the list holds until HalCloseDevice and free.
Operation InitList(std::string name, ULONG type) {
  Operation op;
  op.name = std::move(name);
  op.body = [type](Outputs &o, Context &c) {
    PVOID *context = o.Pointer();
    INT result = HalInit(type, context);
    if (result) c.list = *context;
    return result;
  };
  op.release = [type](Outputs &, Context &c, INT) {
    if (!c.list) return;
    HalCloseDevice(INT(type), c.list);
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

// The first entry of the disk list of HalInit(HAL_DEVICE_DISK), made before
// the faulted call (and opened first when `open`); the entry's file handle is
// closed and the list freed after it.
Operation WithDiskEntry(std::string name, bool open,
                        std::function<INT(Outputs &, PVOID entry)> body) {
  auto entry_of = [](PVOID list) {
    return static_cast<PVOID>(static_cast<BYTE *>(list) + sizeof(HAL_DEVICE_LIST));
  };
  Operation op;
  op.name = std::move(name);
  op.setup = [open, entry_of](Context &c) {
    if (HalInit(HAL_DEVICE_DISK, &c.list) && open) HalOpenDevice(HAL_DEVICE_DISK, entry_of(c.list));
  };
  op.body = [body = std::move(body), entry_of](Outputs &o, Context &c) {
    return c.list ? body(o, entry_of(c.list)) : 0;
  };
  op.release = [entry_of](Outputs &, Context &c, INT) {
    if (!c.list) return;
    HalCloseDevice(HAL_DEVICE_DISK, entry_of(c.list));
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

// The first entry of the memory module list, as WithDiskEntry.
Operation WithMemoryEntry(std::string name, std::function<INT(Outputs &, PVOID entry)> body) {
  Operation op;
  op.name = std::move(name);
  op.setup = [](Context &c) { MmInit(&c.list); };
  op.body = [body = std::move(body)](Outputs &o, Context &c) {
    return body(o, static_cast<BYTE *>(c.list) + 8);
  };
  op.release = [](Outputs &, Context &c, INT) {
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

// A query of the processor or mainboard module through its own export.
Operation CpuQuery(const char *name, ULONG information_class) {
  return CExport(std::string("CpuQueryInformation ") + name, [information_class](Outputs &o) {
    return CpuQueryInformation(information_class, o.Buffer(64), 64, o.Length());
  });
}

Operation MbQuery(const char *name, ULONG information_class) {
  return CExport(std::string("MbQueryInformation ") + name, [information_class](Outputs &o) {
    return MbQueryInformation(information_class, o.Buffer(64), 64, o.Length());
  });
}

// A battery query through its own export. The presence class is not swept:
// it writes its 0 when the power status cannot be read (the unit tests
// cover that).
Operation BtQuery(const char *name, ULONG information_class) {
  return CExport(std::string("BtQueryInformation ") + name, [information_class](Outputs &o) {
    return BtQueryInformation(static_cast<BATTERY_QUERY_INFORMATION_EX>(information_class),
                              o.Buffer(64), 64, o.Length());
  });
}

// A firmware command: the 64-byte input and the reply buffer.
INT SendCommand(Outputs &o, BYTE group, BYTE function) {
  BYTE input[64] = {group, function};
  CWMI wmi(kWmiRoot);
  return o.Flag(wmi.GetOutPutUIntEx(input, sizeof(input), static_cast<BYTE *>(o.Buffer(260)), 260));
}

// A C export that works on the first entry of the list of HalInit(type),
// made before and freed after the faulted call.
Operation WithFirstEntry(std::string name, ULONG type,
                         std::function<INT(Outputs &, PVOID entry)> body) {
  Operation op;
  op.name = std::move(name);
  op.setup = [type](Context &c) {
    if (!HalInit(type, &c.list)) c.list = nullptr;
  };
  op.body = [body = std::move(body)](Outputs &o, Context &c) {
    return c.list ? body(o, static_cast<BYTE *>(c.list) + sizeof(HAL_DEVICE_LIST)) : 0;
  };
  op.release = [](Outputs &, Context &c, INT) {
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

// A graphics query on the adapter list of GpInit, made before and freed
// after the faulted call.
Operation WithGpuList(std::string name, ULONG information_class, ULONG length,
                      std::function<void()> arrange = {}) {
  Operation op;
  op.name = std::move(name);
  op.setup = [arrange = std::move(arrange)](Context &c) {
    if (arrange) arrange();
    if (!GpInit(&c.list)) c.list = nullptr;
  };
  op.body = [information_class, length](Outputs &o, Context &c) {
    return GpQueryInforamtion(c.list, information_class, o.Buffer(length), length, o.Length());
  };
  op.release = [](Outputs &, Context &c, INT) {
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

// Display rows run on a machine with the back-end they name, made ready in
// the setup: a back-end stays ready for the process once DpInit chose it, so
// the faulted body always meets it ready, and what it holds for the process
// (the Intel object, the ADL module) is left out of the row's ledger. The
// body gets the display entry of the AMD block, or null with the Intel
// back-end. Run alone, as ctest runs each row, a row meets its own back-end
// only; after Intel rows in one process, the AMD rows meet both ready, and
// the classes take their Intel forms.
enum class DisplayBackend { kIntel, kAmd };

Operation DisplayRow(std::string name, DisplayBackend backend,
                     std::function<INT(Outputs &, PVOID entry)> body) {
  Operation op;
  op.name = std::move(name);
  op.setup = [backend](Context &c) {
    if (backend == DisplayBackend::kIntel) {
      LoadDisplayMachine({{"intel_graphics", kIntelGraphics}, {"power_scheme", kPowerScheme}});
      SetGraphicsAdapters({u"Intel(R) Iris(R) Xe Graphics"});
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    } else {
      LoadDisplayMachine({{"adl", kAdlLibrary}});
      SetGraphicsAdapters({u"AMD Radeon(TM) 780M Graphics"});
    }
    if (!HalInit(HAL_DEVICE_DISPLAY, &c.list)) c.list = nullptr;
    sim::ledger().reset();
  };
  op.body = [body = std::move(body)](Outputs &o, Context &c) {
    PVOID entry = c.list ? &static_cast<DISPLAY_DEVICE_LIST *>(c.list)->Entry : nullptr;
    return body(o, entry);
  };
  op.release = [](Outputs &, Context &c, INT) {
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

Operation DisplayQuery(std::string name, DisplayBackend backend, ULONG information_class,
                       ULONG length) {
  return DisplayRow(std::move(name), backend, [=](Outputs &o, PVOID entry) {
    return HalQueryInformation(HAL_DEVICE_DISPLAY, entry, information_class, o.Buffer(length),
                               length, o.Length());
  });
}

// A set with the caller's value in a buffer of the row's own.
template <typename T, size_t N>
Operation DisplaySet(std::string name, DisplayBackend backend, ULONG information_class,
                     std::array<T, N> value) {
  return DisplayRow(std::move(name), backend, [=](Outputs &, PVOID entry) mutable {
    return HalSetInformation(HAL_DEVICE_DISPLAY, entry, information_class, value.data(),
                             ULONG(sizeof(T) * N), nullptr);
  });
}

// A list of device strings as one answer, its items joined with ';'. A
// device whose property read failed stands in the list as an empty string
// (the unit tests check that); here it is a skipped part, as a row WMI could
// not read is in a joined WMI answer.
INT JoinedAnswer(Outputs &o, const std::vector<WString> &items) {
  WString joined;
  for (const WString &item : items)
    if (!item.empty()) joined += (joined.empty() ? WString() : WString(TEXT(";"))) + item;
  return o.Answer(joined);
}

constexpr GUID kNetClass = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kUsbClass = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const WCHAR kWifiId[] = TEXT("PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01");
const WCHAR kSerialId[] = TEXT("USB\\VID_F0A1&PID_0CA1&REV_0100&MI_02");

// Audio rows run on a thread with COM, as the audio type requires. With
// `init`, the audio type is initialised before the faulted call and released
// (its list freed) after it.
Operation AudioRow(std::string name, bool init, std::function<INT(Outputs &, PVOID list)> body) {
  Operation op;
  op.name = std::move(name);
  op.setup = [init](Context &c) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (init && !HalInit(HAL_DEVICE_AUDIO, &c.list)) c.list = nullptr;
  };
  op.body = [body = std::move(body)](Outputs &o, Context &c) { return body(o, c.list); };
  op.release = [](Outputs &, Context &c, INT) {
    HalCloseDevice(HAL_DEVICE_AUDIO, nullptr);
    std::free(c.list);
    c.list = nullptr;
  };
  return op;
}

// A volume callback of the row's own, which the library is handed one
// reference to.
class SweepCallback : public IAudioEndpointVolumeCallback {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override { return S_OK; }

private:
  ULONG refs_ = 1;
};

SweepCallback g_sweep_callback;

INT AudioQuery(Outputs &o, PVOID list, ULONG information_class, ULONG length) {
  PVOID entry = list ? static_cast<BYTE *>(list) + sizeof(HAL_DEVICE_LIST) : nullptr;
  return HalQueryInformation(HAL_DEVICE_AUDIO, entry, information_class, o.Buffer(length), length,
                             o.Length());
}

std::vector<Operation> MakeOperations() {
  return {
      // HAL entry points.
      CExport("HalInit cpu", [](Outputs &o) { return HalInit(HAL_DEVICE_CPU, o.Pointer()); }),
      CExport("HalInit mainboard",
              [](Outputs &o) { return HalInit(HAL_DEVICE_MAINBOARD, o.Pointer()); }),
      CExport("HalInit battery",
              [](Outputs &o) { return HalInit(HAL_DEVICE_BATTERY, o.Pointer()); }),
      InitList("HalInit wifi", HAL_DEVICE_WIFI).Holds(sim::Resource::WlanHandle, 1),
      CExport("HalQueryInformation cpu name",
              [](Outputs &o) {
                return HalQueryInformation(HAL_DEVICE_CPU, nullptr, CPU_NAME, o.Buffer(64), 64,
                                           o.Length());
              }),
      CExport("HalQueryInformation mainboard product",
              [](Outputs &o) {
                return HalQueryInformation(HAL_DEVICE_MAINBOARD, nullptr, MB_BASEBOARD_PRODUCT,
                                           o.Buffer(64), 64, o.Length());
              }),
      WithWifiList("HalQueryInformation wifi radio",
                   [](Outputs &o, PVOID list) {
                     return HalQueryInformation(HAL_DEVICE_WIFI, list, WIFI_RADIO_STATE,
                                                o.Buffer(12), 12, o.Length());
                   }),
      WithWifiList("HalSetInformation wifi off",
                   [](Outputs &o, PVOID list) {
                     ULONG off = 0;
                     return HalSetInformation(HAL_DEVICE_WIFI, list, WIFI_RADIO_STATE, &off,
                                              sizeof(off), o.Length());
                   }),
      WithWifiList("HalCloseDevice wifi",
                   [](Outputs &, PVOID list) { return HalCloseDevice(HAL_DEVICE_WIFI, list); })
          .Holds(sim::Resource::WlanHandle, -1),
      InitList("HalInit disk", HAL_DEVICE_DISK).Release([](Outputs &, Context &c, INT) {
        std::free(c.list);
        c.list = nullptr;
      }),
      WithDiskEntry("HalOpenDevice disk", false,
                    [](Outputs &, PVOID entry) { return HalOpenDevice(HAL_DEVICE_DISK, entry); })
          .Holds(sim::Resource::FileHandle, 1),
      // The transferred count is the platform's own (ReadFile and WriteFile
      // set it to 0 as they start), so only the data buffer is watched.
      WithDiskEntry("HalRead disk", true,
                    [](Outputs &o, PVOID entry) {
                      ULONG transferred = 0;
                      return HalRead(HAL_DEVICE_DISK, entry, nullptr, o.Buffer(512), 512,
                                     &transferred);
                    }),
      WithDiskEntry("HalWrite disk", true,
                    [](Outputs &, PVOID entry) {
                      BYTE data[512] = {};
                      ULONG transferred = 0;
                      return HalWrite(HAL_DEVICE_DISK, entry, nullptr, data, sizeof(data),
                                      &transferred);
                    }),
      // The disk's WMI strings, free space and count are left out: by design a
      // failed WMI row reads as an empty string (0 bytes, or one disk less)
      // and a volume that cannot be asked counts 0 free bytes, so a fault
      // there gives another success, not a failure.
      WithDiskEntry("HalQueryInformation disk size", true,
                    [](Outputs &o, PVOID entry) {
                      return HalQueryInformation(HAL_DEVICE_DISK, entry, DISK_SIZE_MIB, o.Buffer(8),
                                                 8, o.Length());
                    }),
      WithDiskEntry("HalQueryInformation disk trim", true,
                    [](Outputs &o, PVOID entry) {
                      return HalQueryInformation(HAL_DEVICE_DISK, entry, DISK_TRIM_ENABLED,
                                                 o.Buffer(4), 4, o.Length());
                    }),
      WithDiskEntry("HalCloseDevice disk", true,
                    [](Outputs &, PVOID entry) { return HalCloseDevice(HAL_DEVICE_DISK, entry); })
          .Holds(sim::Resource::FileHandle, -1),
      InitList("HalInit memory", HAL_DEVICE_MEMORY).Release([](Outputs &, Context &c, INT) {
        std::free(c.list);
        c.list = nullptr;
      }),
      WithMemoryEntry("MmQueryInformation part number",
                      [](Outputs &o, PVOID entry) {
                        return MmQueryInformation(entry, MM_PART_NUMBER, o.Buffer(64), 64,
                                                  o.Length());
                      }),
      WithMemoryEntry("MmQueryInformation capacity",
                      [](Outputs &o, PVOID entry) {
                        return MmQueryInformation(entry, MM_CAPACITY, o.Buffer(8), 8, nullptr);
                      }),
      CExport("HalInit enclave", [](Outputs &o) { return HalInit(HAL_DEVICE_SGX, o.Pointer()); }),
      CExport("HalQueryInformation enclave",
              [](Outputs &o) {
                return HalQueryInformation(HAL_DEVICE_SGX, nullptr, ENCLAVE_ENCRYPT_LENGTH,
                                           o.Buffer(16), 16, o.Length());
              }),
      CExport("HalControl enclave",
              [](Outputs &o) {
                BYTE input[16] = {};
                return HalControl(HAL_DEVICE_SGX, nullptr, 0, input, sizeof(input), o.Buffer(16),
                                  16, o.Length());
              }),
      CExport("HalSetCallback audio",
              [](Outputs &) { return HalSetCallback(HAL_DEVICE_AUDIO, 0, nullptr); }),

      // Per-family exports.
      CExport("BtInit", [](Outputs &) { return BtInit(); }),
      CExport("MbInit", [](Outputs &) { return MbInit(); }),
      CExport("CpuSetInformations", [](Outputs &) { return CpuSetInformations(); }),
      CExport("GpSetInformation", [](Outputs &) { return GpSetInformation(); }),
      CExport("MbSetInformation", [](Outputs &) { return MbSetInformation(); }),
      CExport("CpuInit", [](Outputs &) { return CpuInit(); }),
      BtQuery("manufacturer", BT_MANUFACTURE_NAME),
      BtQuery("device name", BT_DEVICE_NAME),
      BtQuery("remaining capacity", BT_REMAINING_CAPACITY),
      BtQuery("full-charged capacity", BT_FULL_CHARGED_CAPACITY),
      BtQuery("designed capacity", BT_DESIGNED_CAPACITY),
      BtQuery("AC line", BT_AC_LINE_STATUS),
      BtQuery("voltage", BT_VOLTAGE),
      BtQuery("capacity loss", BT_CAPACITY_LOSS),
      BtQuery("discharge rate", BT_DISCHARGE_RATE),
      BtQuery("firmware reading", BT_FIRMWARE_READING),
      BtQuery("charge setting", BT_CHARGE_SETTING),
      CExport("BtSetInformation charge setting",
              [](Outputs &o) {
                BYTE setting[2] = {40, 80};
                return BtSetInformation(BT_CHARGE_SETTING, setting, sizeof(setting), o.Length());
              }),
      CExport("HalQueryInformation battery voltage",
              [](Outputs &o) {
                return HalQueryInformation(HAL_DEVICE_BATTERY, nullptr, BT_VOLTAGE, o.Buffer(64),
                                           64, o.Length());
              }),
      CExport("HalSetInformation battery charge setting",
              [](Outputs &o) {
                BYTE setting[2] = {100, 0};
                return HalSetInformation(HAL_DEVICE_BATTERY, nullptr, BT_CHARGE_SETTING, setting,
                                         sizeof(setting), o.Length());
              }),
      CpuQuery("vendor", CPU_VENDOR),
      CpuQuery("name", CPU_NAME),
      CpuQuery("max clock", CPU_MAX_CLOCK_SPEED),
      CpuQuery("L2 cache size", CPU_L2_CACHE_SIZE),
      CpuQuery("L2 associativity", CPU_L2_CACHE_ASSOCIATIVITY),
      CpuQuery("firmware reading", CPU_FIRMWARE_READING),
      CpuQuery("type", CPU_TYPE),
      MbQuery("product", MB_BASEBOARD_PRODUCT),
      MbQuery("serial number", MB_BASEBOARD_SERIAL_NUMBER),
      MbQuery("BIOS release date", MB_BIOS_RELEASE_DATE),
      CExport("Get_MachineInfo",
              [](Outputs &o) { return Get_MachineInfo(static_cast<LPSTR>(o.Buffer(256))); }),
      CExport("QueryWifiStatus", [](Outputs &o) { return QueryWifiStatus(o.Length()); }),
      CExport("set_wifi", [](Outputs &o) { return set_wifi(o.Length()); }),

      // CWMI.
      Member("CWMI::CWMI",
             [](Outputs &) {
               CWMI wmi(kCimv2);
               return 1;
             }),
      Member("CWMI::CWMI copy",
             [](Outputs &) {
               CWMI wmi(kCimv2);
               CWMI copy(wmi);
               return 1;
             }),
      Member("CWMI::operator=",
             [](Outputs &) {
               CWMI wmi(kCimv2);
               CWMI other(kWmiRoot);
               other = wmi;
               return 1;
             }),
      Member("CWMI::Init",
             [](Outputs &o) {
               CWMI wmi(kCimv2);
               return o.Flag(wmi.Init());
             }),
      Member("CWMI::InitCom",
             [](Outputs &o) {
               CWMI wmi(kCimv2);
               return o.Flag(CWMITestPeer::InitCom(wmi));
             }),
      Member("CWMI::InitSecurity",
             [](Outputs &o) {
               CWMI wmi(kCimv2);
               return o.Flag(CWMITestPeer::InitSecurity(wmi));
             }),
      Member("CWMI::InitInstance",
             [](Outputs &o) {
               CWMI wmi(kCimv2);
               return o.Flag(CWMITestPeer::InitInstance(wmi));
             }),
      Member("CWMI::Select",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Flag(wmi.Select(TEXT("SELECT SMBiosData FROM MSSMBios_RawSMBiosTables"),
                                        TEXT("SMBiosData"), static_cast<BYTE *>(o.Buffer(32)), 32));
             }),
      Member("CWMI::SelectStr",
             [](Outputs &o) {
               return o.Answer(
                   CWMI(kCimv2).SelectStr(TEXT("SELECT Name FROM Win32_Processor"), TEXT("Name")));
             }),
      Member("CWMI::SelectStrA",
             [](Outputs &o) {
               return o.Answer(
                   CWMI(kCimv2).SelectStrA(TEXT("Win32_CacheMemory"), TEXT("DeviceID")));
             })
          .Joined(),
      Member("CWMI::SelectStrB",
             [](Outputs &o) {
               return o.Answer(CWMI(kCimv2).SelectStrB(
                   TEXT("SELECT Purpose FROM Win32_CacheMemory"), TEXT("Purpose")));
             })
          .Joined(),
      Member("CWMI::SelectUInt",
             [](Outputs &o) {
               return o.Number(CWMI(kCimv2).SelectUInt(
                   TEXT("SELECT MaxClockSpeed FROM Win32_Processor"), TEXT("MaxClockSpeed")));
             }),
      Member("CWMI::SelectBool",
             [](Outputs &o) {
               return o.Flag(CWMI(kCimv2).SelectBool(
                   TEXT("SELECT HostingBoard FROM Win32_BaseBoard"), TEXT("HostingBoard")));
             }),
      Member("CWMI::SelectUIntArray",
             [](Outputs &o) {
               return o.Answer(
                   CWMI(kCimv2).SelectUIntArray(TEXT("Win32_CacheMemory"), TEXT("InstalledSize")));
             })
          .Joined(),
      Member("CWMI::GetOutPutUIntEx", [](Outputs &o) { return SendCommand(o, 0x02, 0x02); }),
      Member("CWMI::GetOutPutUInt",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Flag(wmi.GetOutPutUInt(0x0202, static_cast<BYTE *>(o.Buffer(260)), 260));
             }),
      Member("CWMI::GetOutPutUIntByString",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Flag(
                   wmi.GetOutPutUIntByString("0x0202", static_cast<BYTE *>(o.Buffer(260)), 260));
             }),
      Member("CWMI::GetObjectPath",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Answer(CWMITestPeer::GetObjectPath(wmi));
             }),
      Member("CWMI::GetCpuType",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Number(CWMITestPeer::GetCpuType(wmi), UINT(CPUTYPE_NONE));
             }),
      Member("CWMI::StartSuperSaver",
             [](Outputs &o) { return o.Flag(CWMI(kWmiRoot).StartSuperSaver()); }),
      Member("CWMI::StopSuperSaver",
             [](Outputs &o) { return o.Flag(CWMI(kWmiRoot).StopSuperSaver()); }),
      Member("CWMI::GetPL1 UINT",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Flag(wmi.GetPL1(*static_cast<UINT *>(o.Buffer(sizeof(UINT)))));
             }),
      Member("CWMI::GetPL1 float",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Flag(wmi.GetPL1(*static_cast<float *>(o.Buffer(sizeof(float)))));
             }),
      Member("CWMI::SetPL1", [](Outputs &o) { return o.Flag(CWMI(kWmiRoot).SetPL1(20)); }),
      Member("CWMI::SetOdvp0ToDefault",
             [](Outputs &o) { return o.Flag(CWMI(kWmiRoot).SetOdvp0ToDefault()); }),
      Member("CWMI::SetOdvpXToDefault",
             [](Outputs &o) {
               CWMI wmi(kWmiRoot);
               return o.Flag(CWMITestPeer::SetOdvpXToDefault(wmi, 3));
             }),
      Member("CWMI::SetMonitorBrightness UINT",
             [](Outputs &o) { return o.Flag(CWMI(kWmiRoot).SetMonitorBrightness(40u)); }),
      Member("CWMI::SetMonitorBrightness text",
             [](Outputs &o) {
               return o.Flag(CWMI(kWmiRoot).SetMonitorBrightness(WString(TEXT("40"))));
             }),
      Member("CWMI::GetMonitorBrightness",
             [](Outputs &o) { return o.Number(CWMI(kWmiRoot).GetMonitorBrightness()); }),

      // CReadReg.
      Member("CReadReg::CReadReg",
             [](Outputs &) {
               CReadReg reader;
               return 1;
             }),
      Member("CReadReg::ReadLocalMachineRegDW",
             [](Outputs &o) {
               DWORD value = 0;
               if (!CReadReg::ReadLocalMachineRegDW(
                       TEXT("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"), TEXT("~MHz"),
                       value))
                 return 0;
               return o.Number(value, 0);
             }),
      Member("CReadReg::ReadLocalMachineRegRZ",
             [](Outputs &o) {
               WString value;
               if (!CReadReg::ReadLocalMachineRegRZ(
                       TEXT("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
                       TEXT("ProcessorNameString"), value))
                 return 0;
               return o.Answer(value);
             }),

      // StringProc.
      Member("StringProc::StringToWString",
             [](Outputs &o) { return o.Answer(StringProc::StringToWString("Caf\xE9")); }),
      Member("StringProc::WStringToString",
             [](Outputs &o) { return o.Answer(StringProc::WStringToString(TEXT("Caf\u00E9"))); }),
      Member("StringProc::StringToWStringByUTF8",
             [](Outputs &o) { return o.Answer(StringProc::StringToWStringByUTF8("Caf\xC3\xA9")); }),
      Member("StringProc::WStringToStringByUTF8",
             [](Outputs &o) {
               return o.Answer(StringProc::WStringToStringByUTF8(TEXT("Caf\u00E9")));
             }),
      Member("StringProc::StringTrim",
             [](Outputs &o) { return o.Answer(StringProc::StringTrim("  a b  ")); }),
      Member("StringProc::WStringTrim",
             [](Outputs &o) { return o.Answer(StringProc::WStringTrim(TEXT("  a b  "))); }),

      // Network adapters and devices with driver problems.
      InitList("HalInit netadapter", HAL_DEVICE_NETADAPTER),
      WithFirstEntry("NetAdapterQueryInformation MAC address", HAL_DEVICE_NETADAPTER,
                     [](Outputs &o, PVOID entry) {
                       return NetAdapterQueryInformation(entry, NETADAPTER_MAC_ADDRESS,
                                                         o.Buffer(64), 64, o.Length());
                     }),
      WithFirstEntry("NetAdapterQueryInformation description", HAL_DEVICE_NETADAPTER,
                     [](Outputs &o, PVOID entry) {
                       return NetAdapterQueryInformation(entry, NETADAPTER_DESCRIPTION,
                                                         o.Buffer(64), 64, o.Length());
                     }),
      WithFirstEntry("NetAdapterQueryInformation problem code", HAL_DEVICE_NETADAPTER,
                     [](Outputs &o, PVOID entry) {
                       return NetAdapterQueryInformation(entry, NETADAPTER_PROBLEM_CODE,
                                                         o.Buffer(4), 4, o.Length());
                     }),
      // Graphics adapters and the screen.
      InitList("HalInit gpu", HAL_DEVICE_GPU),
      WithGpuList("GpQueryInforamtion count", GP_ADAPTER_COUNT, 4),
      WithGpuList("GpQueryInforamtion integrated name", GP_INTEGRATED_NAME, 128),
      WithGpuList("GpQueryInforamtion integrated status", GP_INTEGRATED_STATUS, 64),
      WithGpuList("GpQueryInforamtion integrated driver version", GP_INTEGRATED_DRIVER_VERSION, 64),
      WithGpuList("GpQueryInforamtion integrated driver date", GP_INTEGRATED_DRIVER_DATE, 64),
      WithGpuList("GpQueryInforamtion integrated memory", GP_INTEGRATED_MEMORY, 4),
      WithGpuList("GpQueryInforamtion integrated problem code", GP_INTEGRATED_PROBLEM_CODE, 4),
      WithGpuList("GpQueryInforamtion resolution", GP_RESOLUTION, 64),
      WithGpuList("GpQueryInforamtion screen width", GP_SCREEN_WIDTH, 4),
      WithGpuList("GpQueryInforamtion refresh rate", GP_REFRESH_RATE, 4),
      WithGpuList("GpQueryInforamtion colour depth", GP_COLOR_DEPTH, 4),
      // The monitor code's query failing makes the caption answer, a
      // different fact; so the row runs where no monitor has a PNP device ID
      // and both queries are made on the way to the caption.
      WithGpuList("GpQueryInforamtion monitor caption", GP_MONITOR_ID, 64,
                  [] { sim::graphics().displays.at(0).monitors = {u""}; }),
      // The display type: no back-end on the built-in machine; the Intel and
      // AMD back-ends on machines of their own.
      // (Without a back-end HalInit succeeds and stores nothing.)
      CExport("HalInit display",
              [](Outputs &o) {
                PVOID *context = o.Pointer();
                return HalInit(HAL_DEVICE_DISPLAY, context);
              }),
      DisplayQuery("HalQueryInformation display intel sharpness", DisplayBackend::kIntel,
                   DISPLAY_SHARPNESS, 4),
      DisplayQuery("HalQueryInformation display intel colour temperature", DisplayBackend::kIntel,
                   DISPLAY_COLOR_TEMPERATURE, 36),
      DisplayQuery("HalQueryInformation display intel brightness", DisplayBackend::kIntel,
                   DISPLAY_BRIGHTNESS, 20),
      DisplaySet("HalSetInformation display intel sharpness", DisplayBackend::kIntel,
                 DISPLAY_SHARPNESS, std::array<ULONG, 1>{60}),
      DisplaySet("HalSetInformation display intel brightness", DisplayBackend::kIntel,
                 DISPLAY_BRIGHTNESS, std::array<ULONG, 1>{30}),
      DisplaySet("HalSetInformation display intel gamma", DisplayBackend::kIntel, DISPLAY_GAMMA,
                 std::array<ULONG, 2>{200, 100}),
      DisplaySet("HalSetInformation display intel gains", DisplayBackend::kIntel,
                 DISPLAY_COLOR_TEMPERATURE_INTEL, std::array<float, 4>{1.1f, 1.0f, 0.9f, 50.0f}),
      DisplayRow("HalInit display amd", DisplayBackend::kAmd,
                 [](Outputs &, PVOID) {
                   // A run whose adapter list lost the AMD adapter succeeds
                   // with no block.
                   PVOID block = nullptr;
                   INT result = HalInit(HAL_DEVICE_DISPLAY, &block);
                   std::free(block);
                   return result;
                 }),
      DisplayQuery("HalQueryInformation display amd colour caps", DisplayBackend::kAmd,
                   DISPLAY_COLOR_CAPS, 4),
      DisplayQuery("HalQueryInformation display amd sharpness", DisplayBackend::kAmd,
                   DISPLAY_SHARPNESS, 20),
      DisplayQuery("HalQueryInformation display amd colour temperature", DisplayBackend::kAmd,
                   DISPLAY_COLOR_TEMPERATURE, 20),
      DisplayQuery("HalQueryInformation display amd brightness", DisplayBackend::kAmd,
                   DISPLAY_BRIGHTNESS, 20),
      DisplaySet("HalSetInformation display amd sharpness", DisplayBackend::kAmd, DISPLAY_SHARPNESS,
                 std::array<INT, 1>{4}),
      DisplaySet("HalSetInformation display amd colour temperature", DisplayBackend::kAmd,
                 DISPLAY_COLOR_TEMPERATURE, std::array<ULONG, 2>{128, 0}),
      DisplaySet("HalSetInformation display amd brightness", DisplayBackend::kAmd,
                 DISPLAY_BRIGHTNESS, std::array<INT, 1>{-20}),
      InitList("HalInit devicedriver", HAL_DEVICE_DEVICEDRIVER),
      WithFirstEntry("DeviceDriverQueryInformation device ID", HAL_DEVICE_DEVICEDRIVER,
                     [](Outputs &o, PVOID entry) {
                       return DeviceDriverQueryInformation(entry, DEVICEDRIVER_DEVICE_ID,
                                                           o.Buffer(128), 128, o.Length());
                     }),
      WithFirstEntry("DeviceDriverQueryInformation error code", HAL_DEVICE_DEVICEDRIVER,
                     [](Outputs &o, PVOID entry) {
                       return DeviceDriverQueryInformation(entry, DEVICEDRIVER_ERROR_CODE,
                                                           o.Buffer(4), 4, o.Length());
                     }),

      // Audio and the on-screen-display functions. A missing endpoint does not
      // fail the audio initialisation, so its row releases what it took
      // within the call. The device texts are left out: a property that
      // cannot be read is an empty text, which answers 0 bytes.
      AudioRow("HalInit audio", false,
               [](Outputs &o, PVOID) {
                 PVOID *context = o.Pointer();
                 INT result = HalInit(HAL_DEVICE_AUDIO, context);
                 HalCloseDevice(HAL_DEVICE_AUDIO, nullptr);
                 if (result) std::free(*context);
                 return result;
               }),
      AudioRow("HalQueryInformation audio count", true,
               [](Outputs &o, PVOID list) { return AudioQuery(o, list, AUDIO_DEVICE_COUNT, 4); }),
      AudioRow("HalQueryInformation audio problem code", true,
               [](Outputs &o, PVOID list) { return AudioQuery(o, list, AUDIO_PROBLEM_CODE, 4); }),
      AudioRow("HalQueryInformation audio volume", true,
               [](Outputs &o, PVOID list) { return AudioQuery(o, list, AUDIO_MASTER_VOLUME, 4); }),
      AudioRow("HalQueryInformation audio microphone mute", true,
               [](Outputs &o, PVOID list) { return AudioQuery(o, list, AUDIO_MIC_MUTE, 4); }),
      AudioRow("HalSetInformation audio volume", true,
               [](Outputs &, PVOID) {
                 AUDIO_VOLUME_SET request = {5, 1, {0, 0, 0}};
                 return HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &request,
                                          sizeof(request), nullptr);
               }),
      AudioRow("HalSetInformation audio speaker mute", true,
               [](Outputs &, PVOID) {
                 DWORD mute = 1;
                 return HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_SPEAKER_MUTE, &mute,
                                          sizeof(mute), nullptr);
               }),
      AudioRow("HalSetCallback audio render", true,
               [](Outputs &, PVOID) {
                 g_sweep_callback.AddRef();
                 INT result =
                     HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER,
                                    static_cast<IAudioEndpointVolumeCallback *>(&g_sweep_callback));
                 HalCloseDevice(HAL_DEVICE_AUDIO, nullptr);
                 return result;
               })
          .Holds(sim::Resource::ComObject, -2),
      AudioRow("HalCloseDevice audio", true,
               [](Outputs &, PVOID) { return HalCloseDevice(HAL_DEVICE_AUDIO, nullptr); })
          .Holds(sim::Resource::ComObject, -2),
      AudioRow("Set_Mic", false,
               [](Outputs &o, PVOID) { return Set_Mic(static_cast<PULONG>(o.Buffer(4))); }),
      AudioRow("Set_Volume", false,
               [](Outputs &o, PVOID) {
                 return Set_Volume(static_cast<PULONG>(o.Buffer(4)),
                                   static_cast<PULONG>(o.Buffer(4)), OSD_KEY_VOLUME_UP);
               }),
      AudioRow("Set_AudioFunc", false,
               [](Outputs &o, PVOID) {
                 return Set_AudioFunc(static_cast<PULONG>(o.Buffer(4)),
                                      static_cast<PULONG>(o.Buffer(4)),
                                      static_cast<PULONG>(o.Buffer(4)), OSD_KEY_SPEAKER_MUTE);
               }),
      AudioRow("MicInit", false,
               [](Outputs &o, PVOID) { return MicInit(static_cast<PULONG>(o.Buffer(4))); }),
      CExport("Set_MicLightStatus", [](Outputs &) { return Set_MicLightStatus(1); }),
      CExport("Set_Screen",
              [](Outputs &o) {
                return Set_Screen(static_cast<INT *>(o.Buffer(4)), OSD_KEY_BRIGHTNESS_UP);
              }),
      AudioRow("UpdateMicLightStatus", false,
               [](Outputs &, PVOID) { return UpdateMicLightStatus(); }),
      // CDeviceInformention.
      Member("CDeviceInformention::CDeviceInformention",
             [](Outputs &) {
               CDeviceInformention info;
               return 1;
             }),
      Member("CDeviceInformention::GetDeviceHardwareID",
             [](Outputs &o) {
               return JoinedAnswer(o, CDeviceInformention().GetDeviceHardwareID(kNetClass));
             })
          .Joined(),
      Member("CDeviceInformention::GetDeviceDesc",
             [](Outputs &o) {
               return JoinedAnswer(o, CDeviceInformention().GetDeviceDesc(kNetClass));
             })
          .Joined(),
      Member("CDeviceInformention::GetDeviceStrInfoByHardwareID",
             [](Outputs &o) {
               return o.Answer(CDeviceInformention().GetDeviceStrInfoByHardwareID(
                   kWifiId, kNetClass, DEVICE_PROPERTY_MANUFACTURER));
             }),
      Member("CDeviceInformention::GetDeviceULONGInfoByHardwareID",
             [](Outputs &o) {
               return o.Number(CDeviceInformention().GetDeviceULONGInfoByHardwareID(
                                   kSerialId, kUsbClass, DEVICE_PROPERTY_PROBLEM_CODE),
                               0);
             }),
      Member("CDeviceInformention::GetDeviceStrInfoByDesc",
             [](Outputs &o) {
               return o.Answer(CDeviceInformention().GetDeviceStrInfoByDesc(
                   TEXT("Contoso Wi-Fi 7 BE200 320MHz"), kNetClass,
                   DEVICE_PROPERTY_DRIVER_VERSION));
             }),
      Member("CDeviceInformention::GetDeviceULONGInfoByDesc",
             [](Outputs &o) {
               return o.Number(
                   CDeviceInformention().GetDeviceULONGInfoByDesc(
                       TEXT("Fabrikam Serial Bridge"), kUsbClass, DEVICE_PROPERTY_PROBLEM_CODE),
                   0);
             }),
      Member("CDeviceInformention::UnstallDeviceByHardwareID",
             [](Outputs &o) {
               return o.Flag(
                   CDeviceInformention().UnstallDeviceByHardwareID(kSerialId, kUsbClass) == 0);
             }),
      Member("CDeviceInformention::GetUnknownDeviceHardID",
             [](Outputs &o) {
               return JoinedAnswer(o, CDeviceInformention().GetUnknownDeviceHardID());
             }),
      Member("CDeviceInformention::GetDeviceHardwareIDList",
             [](Outputs &o) {
               return JoinedAnswer(
                   o, CDeviceInformention().GetDeviceHardwareIDList(kNetClass, kWifiId));
             }),
      Member("CDeviceInformention::GetLastIntallTime",
             [](Outputs &o) {
               ULONGLONG ms = CDeviceInformention().GetLastIntallTime(kWifiId, kNetClass);
               return o.Number(UINT(ms / 1000), 0);
             }),
  };
}

} // namespace

const std::vector<Operation> &Operations() {
  static const std::vector<Operation> operations = MakeOperations();
  return operations;
}

// ---------------------------------------------------------------------------
// The rows of the class-taking exports

namespace {

using ClassCall = INT (*)(ULONG type, PVOID context, ULONG information_class, PVOID buffer,
                          ULONG length, PULONG returned);

// An export that takes an information class, and the type whose HalInit
// hands out its context. A per-family export is the very module function
// that HalQueryInformation or HalSetInformation reaches for its type (the
// dispatch table of hal/hal.cpp), so its rows repeat that type's: they run
// on the built-in machine only.
struct ClassExport {
  std::string name;
  ULONG type;
  bool set;
  ClassCall call;
  bool every_machine = false;
};

INT HalQuery(ULONG type, PVOID context, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return HalQueryInformation(type, context, k, buffer, length, returned);
}
INT HalSet(ULONG type, PVOID context, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return HalSetInformation(INT(type), context, k, buffer, length, returned);
}
// HalControl's operation stands for the class; its input is 16 zero bytes.
INT HalControlOperation(ULONG type, PVOID context, ULONG operation, PVOID buffer, ULONG length,
                        PULONG returned) {
  BYTE input[16] = {};
  return HalControl(type, context, operation, input, sizeof(input), buffer, length, returned);
}
INT CpuExport(ULONG, PVOID, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return CpuQueryInformation(k, buffer, length, returned);
}
INT MbExport(ULONG, PVOID, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return MbQueryInformation(k, buffer, length, returned);
}
INT BtQueryExport(ULONG, PVOID, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return BtQueryInformation(static_cast<BATTERY_QUERY_INFORMATION_EX>(k), buffer, length, returned);
}
INT BtSetExport(ULONG, PVOID, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return BtSetInformation(k, buffer, length, returned);
}
INT NetAdapterExport(ULONG, PVOID context, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return NetAdapterQueryInformation(context, k, buffer, length, returned);
}
INT DeviceDriverExport(ULONG, PVOID context, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return DeviceDriverQueryInformation(context, k, buffer, length, returned);
}
INT MmExport(ULONG, PVOID context, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return MmQueryInformation(context, k, buffer, length, returned);
}
INT GpExport(ULONG, PVOID context, ULONG k, PVOID buffer, ULONG length, PULONG returned) {
  return GpQueryInforamtion(context, k, buffer, length, returned);
}

struct TypeName {
  ULONG type;
  const char *name;
};

constexpr TypeName kTypeNames[] = {
    {HAL_DEVICE_CPU, "cpu"},
    {HAL_DEVICE_WIFI, "wifi"},
    {HAL_DEVICE_MAINBOARD, "mainboard"},
    {HAL_DEVICE_AUDIO, "audio"},
    {HAL_DEVICE_GPU, "gpu"},
    {HAL_DEVICE_DISK, "disk"},
    {HAL_DEVICE_BATTERY, "battery"},
    {HAL_DEVICE_MEMORY, "memory"},
    {HAL_DEVICE_NETADAPTER, "netadapter"},
    {HAL_DEVICE_SGX, "enclave"},
    {HAL_DEVICE_DISPLAY, "display"},
    {HAL_DEVICE_DEVICEDRIVER, "devicedriver"},
};

std::string NameOf(ULONG type) {
  for (const TypeName &entry : kTypeNames)
    if (entry.type == type) return entry.name;
  return "type " + std::to_string(type);
}

std::vector<ClassExport> ClassExports() {
  std::vector<ClassExport> exports;
  for (ULONG type = 0; type <= HAL_DEVICE_TYPE_MAX; ++type) {
    exports.push_back({"HalQueryInformation " + NameOf(type), type, false, HalQuery, true});
    exports.push_back({"HalSetInformation " + NameOf(type), type, true, HalSet, true});
  }
  const ClassExport family[] = {
      {"HalControl enclave", HAL_DEVICE_SGX, false, HalControlOperation, true},
      {"CpuQueryInformation", HAL_DEVICE_CPU, false, CpuExport},
      {"MbQueryInformation", HAL_DEVICE_MAINBOARD, false, MbExport},
      {"BtQueryInformation", HAL_DEVICE_BATTERY, false, BtQueryExport},
      {"BtSetInformation", HAL_DEVICE_BATTERY, true, BtSetExport},
      {"NetAdapterQueryInformation", HAL_DEVICE_NETADAPTER, false, NetAdapterExport},
      {"DeviceDriverQueryInformation", HAL_DEVICE_DEVICEDRIVER, false, DeviceDriverExport},
      {"MmQueryInformation", HAL_DEVICE_MEMORY, false, MmExport},
      {"GpQueryInforamtion", HAL_DEVICE_GPU, false, GpExport},
  };
  exports.insert(exports.end(), std::begin(family), std::end(family));
  return exports;
}

using guard_sweep::Form;
using guard_sweep::Kind;

// Classes tried on every export, and past the last one that answers.
constexpr ULONG kFirstClasses = guard_sweep::kFirstClasses;
constexpr ULONG kClassesPastLast = guard_sweep::kClassesPastLast;

// The buffer lengths tried, in order: the longest first, then the sizes of
// the fixed records that sets and short queries take (a u32, two bytes, two
// u32s, a volume request, four floats, ...).
std::vector<ULONG> ProbeLengths() {
  return {guard_sweep::kLongest, 4, 8, 2, 1, 12, 16, 20, 24, 32, 36, 64};
}

// The audio type needs COM on the caller's thread; so does the Intel
// graphics object behind the display type.
bool NeedsCom(ULONG type) { return type == HAL_DEVICE_AUDIO || type == HAL_DEVICE_DISPLAY; }

// Opens the context of one form: HalInit's list (held in `c`) and the
// pointer the call gets. A form the machine no longer has is a null
// pointer.
PVOID OpenForm(ULONG type, Form form, Context &c) {
  if (NeedsCom(type)) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!HalInit(type, &c.list)) c.list = nullptr;
  // What the display back-end holds for the process once HalInit chose it
  // is not given back by any call (see DisplayRow).
  if (type == HAL_DEVICE_DISPLAY) sim::ledger().reset();
  if (form.kind == Kind::Null) return nullptr;
  if (form.kind == Kind::List) return c.list;
  const guard_sweep::Entries entries = guard_sweep::EntriesOf(type, c.list);
  if (form.index >= entries.count) return nullptr;
  c.entry = guard_sweep::EntryAt(c.list, entries, form.index);
  if (form.kind == Kind::Opened && !HalOpenDevice(INT(type), c.entry)) c.entry = nullptr;
  return c.entry;
}

void CloseForm(ULONG type, Form form, Context &c) {
  if (form.kind == Kind::Opened && c.entry) HalCloseDevice(INT(type), c.entry);
  // The audio type's endpoints are given back with or without its list; a
  // disk is closed through its entries (hal_disk.h).
  if (type != HAL_DEVICE_DISK) HalCloseDevice(INT(type), c.list);
  std::free(c.list);
  c.list = c.entry = nullptr;
}

// The forms tried, in order: the type's own context (when the machine has
// it: its first entry), then null.
std::vector<Form> FormsOf(ULONG type) {
  std::vector<Form> forms;
  if (guard_sweep::ContextKindOf(type) != Kind::Null)
    forms.push_back({guard_sweep::ContextKindOf(type), 0});
  forms.push_back({Kind::Null, 0});
  return forms;
}

struct Found {
  Form form;
  ULONG length = 0;
};

// The first form and length at which the class answers, with `load` run
// again after a set that answered.
std::optional<Found> FindAnswer(const ClassExport &e, ULONG information_class,
                                const std::vector<Form> &forms, const std::function<void()> &load) {
  for (const Form &form : forms) {
    Context c;
    PVOID context = OpenForm(e.type, form, c);
    if (form.kind != Kind::Null && !context) {
      CloseForm(e.type, form, c);
      continue;
    }
    std::optional<Found> found;
    for (ULONG length : ProbeLengths()) {
      std::vector<BYTE> buffer(std::max<ULONG>(length, 1), e.set ? 0x00 : Outputs::kMarker);
      ULONG returned = 0;
      if (e.call(e.type, context, information_class, buffer.data(), length, &returned)) {
        found = Found{form, length};
        break;
      }
    }
    CloseForm(e.type, form, c);
    if (found && e.set) load();
    if (found) return found;
  }
  return std::nullopt;
}

// Classes whose answer, by design, is another success when a platform call
// fails: the row accepts any success there (the guard-byte sweep holds its
// bytes to the buffer).
struct OtherSuccess {
  ULONG type;
  ULONG information_class;
  const char *why;
};

constexpr OtherSuccess kOtherSuccesses[] = {
    {HAL_DEVICE_AUDIO, AUDIO_DEVICE_DESC, "a property that cannot be read is an empty text"},
    {HAL_DEVICE_AUDIO, AUDIO_MANUFACTURER, "a property that cannot be read is an empty text"},
    {HAL_DEVICE_AUDIO, AUDIO_DRIVER_VERSION, "a property that cannot be read is an empty text"},
    {HAL_DEVICE_DISK, DISK_CAPTION, "a WMI row that cannot be read is an empty string"},
    {HAL_DEVICE_DISK, DISK_SERIAL_NUMBER, "a WMI row that cannot be read is an empty string"},
    {HAL_DEVICE_DISK, DISK_FIRMWARE_REVISION, "a WMI row that cannot be read is an empty string"},
    {HAL_DEVICE_DISK, DISK_FREE_SPACE, "a volume that cannot be asked counts 0 free bytes"},
    {HAL_DEVICE_DISK, DISK_FREE_SPACE_ALT, "a volume that cannot be asked counts 0 free bytes"},
    {HAL_DEVICE_DISK, DISK_COUNT, "a WMI row that cannot be read is one disk less"},
    {HAL_DEVICE_MEMORY, MM_MODULE_COUNT, "a WMI row that cannot be read is one module less"},
    {HAL_DEVICE_GPU, GP_MONITOR_ID, "without the monitor code the caption answers"},
};

bool AnswersOtherSuccess(ULONG type, ULONG information_class) {
  for (const OtherSuccess &entry : kOtherSuccesses)
    if (entry.type == type && entry.information_class == information_class) return true;
  return false;
}

Operation ClassRow(const ClassExport &e, ULONG information_class, const Found &found) {
  std::ostringstream name;
  name << e.name << " class " << information_class << ", " << found.form << ", " << found.length
       << " bytes";
  Operation op;
  op.name = name.str();
  const ULONG type = e.type;
  const Form form = found.form;
  const ULONG length = found.length;
  const ClassCall call = e.call;
  op.setup = [type, form](Context &c) {
    PVOID context = OpenForm(type, form, c);
    c.entry = context;
  };
  if (e.set)
    op.body = [=](Outputs &o, Context &c) {
      std::vector<BYTE> value(std::max<ULONG>(length, 1), 0);
      return call(type, c.entry, information_class, value.data(), length, o.Length());
    };
  else
    op.body = [=](Outputs &o, Context &c) {
      // The buffer first, then the returned length: the order the outputs are
      // seen in.
      PVOID buffer = o.Buffer(length);
      PULONG returned = o.Length();
      return call(type, c.entry, information_class, buffer, length, returned);
    };
  op.release = [type, form](Outputs &, Context &c, INT) {
    // The pointer the call got is the entry (or the list) of the context.
    Context held = c;
    if (form.kind != Kind::Entry && form.kind != Kind::Opened) held.entry = nullptr;
    CloseForm(type, form, held);
    c = Context{};
  };
  op.other_success = !e.set && AnswersOtherSuccess(type, information_class);
  op.changes_machine = e.set;
  return op;
}

} // namespace

std::vector<Operation> ClassOperations(const std::string &machine,
                                       const std::function<void()> &load) {
  std::vector<Operation> rows;
  for (const ClassExport &e : ClassExports()) {
    if (!machine.empty() && !e.every_machine) continue;
    load();
    const std::vector<Form> forms = FormsOf(e.type);
    ULONG last = kFirstClasses - 1;
    for (ULONG information_class = 0; information_class <= last + kClassesPastLast;
         ++information_class) {
      const std::optional<Found> found = FindAnswer(e, information_class, forms, load);
      if (!found) continue;
      rows.push_back(ClassRow(e, information_class, *found));
      last = std::max(last, information_class);
    }
  }
  load();
  return rows;
}

} // namespace sweep
