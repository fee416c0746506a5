// HAL entry points and device dispatch: the checks each entry point makes
// itself, the table of module functions that each device type reaches, and
// the per-family exports that only return a constant.
#include "dispatch.h"
#include "display.h"
#include "enclave.h"
#include "export_guard.h"

#include <hal/hal.h>

namespace {

// The module functions that one device type reaches, one column per entry
// point. An empty column means the entry point does not serve the type (or
// the type's module is not part of the library yet): it answers 0 with no
// other effect.
struct DeviceModule {
  INT (*init)(PVOID *context) = nullptr;
  INT(*query)
  (PVOID context, ULONG information_class, PVOID buffer, ULONG length, PULONG returned) = nullptr;
  INT(*set)
  (PVOID context, ULONG information_class, PVOID buffer, ULONG length, PULONG returned) = nullptr;
  INT (*close)(PVOID context) = nullptr;
  // Disk entry points; `entry` is one entry of the disk list, never null.
  INT (*open)(PVOID entry) = nullptr;
  INT(*read)
  (PVOID entry, PLARGE_INTEGER position, PVOID buffer, ULONG length, PULONG transferred) = nullptr;
  INT(*write)
  (PVOID entry, PLARGE_INTEGER position, PVOID buffer, ULONG length, PULONG transferred) = nullptr;
  // Enclave operations; every pointer and length is non-zero.
  INT(*control)
  (ULONG operation, PVOID input, ULONG input_length, PVOID output, ULONG output_length,
   PULONG returned) = nullptr;
  // Audio endpoint callbacks; `selector` is 0 (capture) or 1 (render).
  INT (*set_callback)(ULONG selector, PVOID callback) = nullptr;
};

// Types that hold nothing between calls.
INT NothingToInit(PVOID *) { return 1; }

INT CpuInitType(PVOID *) { return CpuInit(); }
INT CpuQuery(PVOID, ULONG information_class, PVOID buffer, ULONG length, PULONG returned) {
  return CpuQueryInformation(information_class, buffer, length, returned);
}

INT MbQuery(PVOID, ULONG information_class, PVOID buffer, ULONG length, PULONG returned) {
  return MbQueryInformation(information_class, buffer, length, returned);
}

INT BtQuery(PVOID, ULONG information_class, PVOID buffer, ULONG length, PULONG returned) {
  return BtQueryInformation(static_cast<BATTERY_QUERY_INFORMATION_EX>(information_class), buffer,
                            length, returned);
}

INT BtSet(PVOID, ULONG information_class, PVOID buffer, ULONG length, PULONG returned) {
  return BtSetInformation(information_class, buffer, length, returned);
}

INT DpSet(PVOID context, ULONG information_class, PVOID buffer, ULONG length, PULONG) {
  return DpSetInformation(context, information_class, buffer, length);
}

INT WifiSet(PVOID context, ULONG information_class, PVOID buffer, ULONG length, PULONG) {
  return WifiSetInformation(context, information_class, buffer, length);
}

INT AudioSet(PVOID context, ULONG information_class, PVOID buffer, ULONG length, PULONG) {
  return AudioSetInformation(context, information_class, buffer, length);
}

struct DeviceType {
  ULONG type;
  DeviceModule module;
};

// Every device type with a module. Types not listed (2, 3, 9 to 12, 14, 16,
// 18) and numbers above HAL_DEVICE_TYPE_MAX have none.
constexpr DeviceType kDeviceTypes[] = {
    {HAL_DEVICE_CPU, {.init = CpuInitType, .query = CpuQuery}},
    {HAL_DEVICE_WIFI,
     {.init = WifiInit, .query = WifiQueryInformation, .set = WifiSet, .close = WifiClose}},
    {HAL_DEVICE_MAINBOARD, {.init = NothingToInit, .query = MbQuery}},
    {HAL_DEVICE_AUDIO,
     {.init = AudioInit,
      .query = AudioQueryInformation,
      .set = AudioSet,
      .close = AudioClose,
      .set_callback = AudioSetCallback}},
    {HAL_DEVICE_GPU, {.init = GpInit, .query = GpQueryInforamtion}},
    {HAL_DEVICE_DISK,
     {.init = DiskInit,
      .query = DiskQueryInformation,
      .close = DiskClose,
      .open = DiskOpen,
      .read = DiskRead,
      .write = DiskWrite}},
    {HAL_DEVICE_BATTERY, {.init = NothingToInit, .query = BtQuery, .set = BtSet}},
    {HAL_DEVICE_MEMORY, {.init = MmInit, .query = MmQueryInformation}},
    {HAL_DEVICE_NETADAPTER, {.init = NetAdapterInit, .query = NetAdapterQueryInformation}},
    {HAL_DEVICE_SGX,
     {.init = EnclaveInit, .query = EnclaveQueryInformation, .control = EnclaveControl}},
    {HAL_DEVICE_DISPLAY, {.init = DpInit, .query = DpQueryInformation, .set = DpSet}},
    {HAL_DEVICE_DEVICEDRIVER, {.init = DeviceDriverInit, .query = DeviceDriverQueryInformation}},
};

constexpr DeviceModule kNoModule = {};

// The module of an unsigned type number; kNoModule for a number without one.
const DeviceModule &ModuleOf(ULONG type) {
  if (type > HAL_DEVICE_TYPE_MAX) return kNoModule;
  for (const DeviceType &entry : kDeviceTypes)
    if (entry.type == type) return entry.module;
  return kNoModule;
}

// The entry points that take a signed type accept no negative number.
const DeviceModule &ModuleOfSigned(INT type) {
  if (type < 0) return kNoModule;
  return ModuleOf(ULONG(type));
}

} // namespace

HALEXPORT INT HalInit(ULONG DeviceType, PVOID *Context) {
  return GuardedExport([&] {
    const DeviceModule &module = ModuleOf(DeviceType);
    if (!module.init) return 0;
    return module.init(Context);
  });
}

HALEXPORT INT HalOpenDevice(INT DeviceType, PVOID Entry) {
  return GuardedExport([&] {
    if (DeviceType != HAL_DEVICE_DISK || !Entry) return 0;
    const DeviceModule &module = ModuleOf(HAL_DEVICE_DISK);
    if (!module.open) return 0;
    return module.open(Entry);
  });
}

HALEXPORT INT HalCloseDevice(INT DeviceType, PVOID Context) {
  return GuardedExport([&] {
    if (DeviceType == HAL_DEVICE_DISK && !Context) return 0;
    const DeviceModule &module = ModuleOfSigned(DeviceType);
    if (!module.close) return 0;
    return module.close(Context);
  });
}

HALEXPORT INT HalRead(ULONG DeviceType, PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer,
                      ULONG Length, PULONG Transferred) {
  return GuardedExport([&] {
    if (DeviceType != HAL_DEVICE_DISK || !Entry) return 0;
    const DeviceModule &module = ModuleOf(HAL_DEVICE_DISK);
    if (!module.read) return 0;
    return module.read(Entry, Position, Buffer, Length, Transferred);
  });
}

HALEXPORT INT HalWrite(ULONG DeviceType, PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer,
                       ULONG Length, PULONG Transferred) {
  return GuardedExport([&] {
    if (DeviceType != HAL_DEVICE_DISK || !Entry) return 0;
    const DeviceModule &module = ModuleOf(HAL_DEVICE_DISK);
    if (!module.write) return 0;
    return module.write(Entry, Position, Buffer, Length, Transferred);
  });
}

HALEXPORT INT HalQueryInformation(ULONG DeviceType, PVOID Context, ULONG InformationClass,
                                  PVOID Buffer, ULONG Length, PULONG Returned) {
  return GuardedExport([&] {
    if (DeviceType == HAL_DEVICE_SGX && (!Buffer || Length == 0 || !Returned)) return 0;
    // No class of any type answers into a null buffer (hal.h).
    if (!Buffer) return 0;
    const DeviceModule &module = ModuleOf(DeviceType);
    if (!module.query) return 0;
    return module.query(Context, InformationClass, Buffer, Length, Returned);
  });
}

HALEXPORT INT HalSetInformation(INT DeviceType, PVOID Context, ULONG InformationClass, PVOID Buffer,
                                ULONG Length, PULONG Returned) {
  return GuardedExport([&] {
    // No class of any type takes its value from a null buffer (hal.h).
    if (!Buffer) return 0;
    const DeviceModule &module = ModuleOfSigned(DeviceType);
    if (!module.set) return 0;
    return module.set(Context, InformationClass, Buffer, Length, Returned);
  });
}

HALEXPORT INT HalControl(ULONG DeviceType, PVOID, ULONG Operation, PVOID Input, ULONG InputLength,
                         PVOID Output, ULONG OutputLength, PULONG Returned) {
  return GuardedExport([&] {
    if (DeviceType != HAL_DEVICE_SGX) return 0;
    if (!Input || InputLength == 0 || !Output || OutputLength == 0 || !Returned) return 0;
    const DeviceModule &module = ModuleOf(HAL_DEVICE_SGX);
    if (!module.control) return 0;
    return module.control(Operation, Input, InputLength, Output, OutputLength, Returned);
  });
}

HALEXPORT INT HalSetCallback(INT DeviceType, ULONG Selector, PVOID Callback) {
  return GuardedExport([&] {
    if (DeviceType != HAL_DEVICE_AUDIO) return 0;
    // Only the capture (0) and render (1) endpoints take a callback; any
    // other selector is accepted and does nothing.
    if (Selector > 1) return 1;
    const DeviceModule &module = ModuleOf(HAL_DEVICE_AUDIO);
    if (!module.set_callback) return 0;
    return module.set_callback(Selector, Callback);
  });
}

// Per-family exports that only answer a constant; each group is one function
// under several names. Nothing in them can throw, so they need no guard.
HALEXPORT INT BtInit(void) { return 1; }
HALEXPORT_ALIAS(INT, MbInit, (void), BtInit)

HALEXPORT INT CpuSetInformations(void) { return 0; }
HALEXPORT_ALIAS(INT, GpSetInformation, (void), CpuSetInformations)
HALEXPORT_ALIAS(INT, MbSetInformation, (void), CpuSetInformations)
