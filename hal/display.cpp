// Display module: DpInit with its choice of vendor back-end (the AMD display
// library, ADL, or the Intel graphics object), and the display query and set
// classes of both back-ends. Brightness on Intel machines goes through the
// Windows power scheme; the gamma classes hand over to gamma.cpp.
//
// Back-end state lives for the process: ADL stays loaded once all its entry
// points resolved, and the Intel object is held once it answered. Every ADL
// operation opens and closes its own ADL context.
#include <windows.h>

#include <ole2.h>

#include <atlbase.h>
#include <gfx/adl.h>
#include <gfx/igfx.h>
#include <hal/hal.h>
#include <util/logtool.h>

#include "display.h"
#include "owners.h"
#include "power_api.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// --- back-end state ---------------------------------------------------------------

// The ADL entry points, in the order LoadADL resolves them.
enum AdlEntry {
  // The enumerators start at 0 and index both kAdlNames and g_adl, so a new entry needs its export
  // name at the same position in the name table.
  kMainControlCreate,
  kMainControlDestroy,
  kDisplayModesGet2,
  kAdapterActiveGet2,
  kDisplayColorCapsGet2,
  kAdapterNumberOfAdapters,
  kAdapterAdapterInfo,
  kDisplayDisplayInfo,
  kDisplayColorCaps,
  kDisplayColorGet,
  kMainControlX2Create,
  kDisplayDisplayInfo2,
  kDisplayColorGet2,
  kAdapterAdapterInfoX2,
  kAdapterNumberOfAdapters2,
  kSharpnessInfoGet,
  kSharpnessGet,
  kSharpnessSet,
  kSharpnessCaps,
  kColorTemperatureSourceSet2,
  kDisplayColorSet2,
  // Must stay last: it sizes both tables and bounds the loop in LoadADL.
  kAdlEntryCount
};

// Row i names the export whose address lands in g_adl[i]. For example kDisplayModesGet2 is 2 and
// picks "ADL2_Display_Modes_Get". A swapped pair would still compile and load, but calls would
// then reach the wrong function with the wrong signature.
const char *const kAdlNames[kAdlEntryCount] = {
    "ADL2_Main_Control_Create",
    "ADL2_Main_Control_Destroy",
    "ADL2_Display_Modes_Get",
    "ADL2_Adapter_Active_Get",
    "ADL2_Display_ColorCaps_Get",
    "ADL_Adapter_NumberOfAdapters_Get",
    "ADL_Adapter_AdapterInfo_Get",
    "ADL_Display_DisplayInfo_Get",
    "ADL_Display_ColorCaps_Get",
    "ADL_Display_Color_Get",
    "ADL2_Main_ControlX2_Create",
    "ADL2_Display_DisplayInfo_Get",
    "ADL2_Display_Color_Get",
    "ADL2_Adapter_AdapterInfoX2_Get",
    "ADL2_Adapter_NumberOfAdapters_Get",
    "ADL_Display_Sharpness_Info_Get",
    "ADL_Display_Sharpness_Get",
    "ADL_Display_Sharpness_Set",
    "ADL_Display_Sharpness_Caps",
    "ADL2_Display_ColorTemperatureSource_Set",
    "ADL2_Display_Color_Set",
};

// Written without locks: callers serialise display calls.
BYTE g_bAdlReady = 0;
// LoadADL fills this in place, so a load that stops midway leaves the earlier slots set. A slot
// may be called only once g_bAdlReady is 1.
FARPROC g_adl[kAdlEntryCount] = {};
// Set together with g_pCuiExternal8 and not cleared afterwards. The query and set classes test it
// before they turn to ADL, except the DISPLAY_GAMMA set, which looks at g_bAdlReady first.
BYTE g_bCuiReady = 0;
// Holds one COM reference of its own. DisplayIntelInterface lends this pointer out without adding
// another.
igfx::CUIExternal8 *g_pCuiExternal8 = nullptr;

// Fn has to be the function type that belongs to `entry`. The casts hide any mismatch from the
// compiler, so a wrong pairing shows up only when the call is made.
template <typename Fn> Fn Adl(AdlEntry entry) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(g_adl[entry]));
}

// ADL allocates what it hands out through this; the caller frees it.
void *WINAPI AdlAllocate(int size) {
  // The size is signed. Without this test a negative one would turn into a huge size_t.
  if (size < 1) return nullptr;
  // The block comes from the C heap, so whoever takes it over has to release it with free.
  return std::malloc(size_t(size));
}

// One ADL context, opened for one operation and closed on every path.
class AdlSession {
public:
  AdlSession() {
    // The call goes through g_adl, so LoadADL must have succeeded before a session is made. Only
    // kOk counts as opened; after any other status the destructor leaves the context alone.
    opened_ =
        Adl<adl::Main_ControlX2_Create>(kMainControlX2Create)(
            AdlAllocate, adl::kConnectedAdaptersOnly, &context_, adl::kThreadingLocked) == adl::kOk;
  }
  // A copy would hand the same context to ADL2_Main_Control_Destroy twice.
  AdlSession(const AdlSession &) = delete;
  AdlSession &operator=(const AdlSession &) = delete;
  ~AdlSession() {
    if (opened_) Adl<adl::Main_Control_Destroy>(kMainControlDestroy)(context_);
  }
  bool opened() const { return opened_; }
  adl::Context context() const { return context_; }

private:
  adl::Context context_ = nullptr;
  bool opened_ = false;
};

// --- constants ------------------------------------------------------------------------

// GUID_VIDEO_SUBGROUP
constexpr GUID kVideoSubgroup = {
    0x7516B95F, 0xF776, 0x4464, {0x8C, 0x53, 0x06, 0x16, 0x7F, 0x40, 0xCC, 0x99}};
// GUID_DEVICE_POWER_POLICY_VIDEO_BRIGHTNESS
constexpr GUID kVideoBrightness = {
    0xADED5E82, 0xB909, 0x4619, {0x99, 0x49, 0xF5, 0xD7, 0x1D, 0xAC, 0x0B, 0xCB}};

// The maximum that the Intel brightness query reports and the largest value that the Intel
// brightness set accepts.
constexpr ULONG kPercentMax = 100;
// Two ULONGs of header and two INTs of entry, 8 + 8 bytes, exactly what FindMappedDisplay copies
// in. A longer header or entry needs a larger value here.
constexpr ULONG kDisplayBlockSize = 16;
// The display device name buffer of GetDeviceIDByDisplayName, in UTF-16 units.
constexpr int kDisplayNameUnits = 50;

constexpr const char kDpSetSignature[] =
    "int __cdecl DpSetInformation(struct _DISPLAY_INFO_ENTRY *,unsigned long,void *,"
    "unsigned long,unsigned long *)";

// --- LoadADL and DpInit ------------------------------------------------------------------

DWORD LoadADL() {
  // A repeated DpInit keeps the addresses already resolved. They stay valid because the module is
  // not unloaded after a full load.
  if (g_bAdlReady) return 1;
  UniqueModule module(LoadSystemModule(TEXT("\\atiadlxx.dll")));
  if (!module.valid()) return 0;
  for (int i = 0; i < kAdlEntryCount; ++i) {
    g_adl[i] = GetProcAddress(module.get(), kAdlNames[i]);
    // One missing export rejects the whole library. The flag stays 0 and the module is still held
    // by its owner, which lets it go on return.
    if (!g_adl[i]) return 0;
  }
  // The module stays loaded for the life of the process.
  module.release();
  // Set last, so that the flag is not 1 while the table is only partly filled.
  g_bAdlReady = 1;
  return 1;
}

// An adapter's description, up to its terminator.
std::basic_string_view<WCHAR> GpuDescription(const GPU_INFO_ENTRY &entry) {
  // The length bound comes first in the loop condition, so a description that fills its array
  // without a terminator is not read past the end. The view points into the entry and is valid
  // only as long as the GPU list is.
  size_t length = 0;
  while (length < GP_DESCRIPTION_LENGTH && entry.szDescription[length] != 0)
    ++length;
  return std::basic_string_view<WCHAR>(entry.szDescription, length);
}

// Builds the object in steps: COM start, creation as IUnknown, OleRun, then the query for the
// wanted interface. The global pointer and the ready flag are set only after the last step, so a
// failure leaves the flag at 0 and the next DpInit tries again.
INT CreateIntelObject() {
  if (g_pCuiExternal8) {
    g_pCuiExternal8->Release();
    g_pCuiExternal8 = nullptr;
  }
  // Any outcome will do: newly initialised, already, or in another mode.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Drops the IUnknown reference on each return. The interface obtained below carries its own
  // reference, and that is the one the global keeps.
  ATL::CComPtr<IUnknown> unknown;
  if (FAILED(CoCreateInstance(igfx::kClsid, nullptr, igfx::kClassContext, IID_IUnknown,
                              reinterpret_cast<void **>(&unknown))) ||
      !unknown)
    return 0;
  // Puts the object into the running state before it is asked for its working interface.
  if (FAILED(OleRun(unknown))) return 0;
  igfx::CUIExternal8 *cui = nullptr;
  if (FAILED(unknown->QueryInterface(igfx::kIidExternal8, reinterpret_cast<void **>(&cui))) || !cui)
    return 0;
  g_pCuiExternal8 = cui;
  g_bCuiReady = 1;
  return 1;
}

// Takes no Context, so on this path DpInit leaves the caller's variable as it was. That is enough
// because BackendServes accepts a null entry once the Intel flag is set.
INT InitIntel() {
  INT result = g_bCuiReady ? 1 : CreateIntelObject();
  log_info("[DpInit] Intel Ret:%08X", result);
  return result;
}

// The first display of adapter `adapter` that is mapped to it, as its block.
INT FindMappedDisplay(const AdlSession &session, int adapter, PVOID *Context,
                      HeapBlock<adl::DisplayInfo> &displays) {
  int count = 0;
  adl::DisplayInfo *records = nullptr;
  // Frees the records of the adapter tried before, since InitAmd passes the same holder for each
  // adapter.
  displays.reset();
  int status = Adl<adl::Display_DisplayInfo_Get2>(kDisplayDisplayInfo2)(session.context(), adapter,
                                                                        &count, &records, 0);
  // Ownership is taken before the status is looked at, so records handed out by a call that
  // reports an error are freed too.
  displays.reset(records);
  if (status != adl::kOk || !records) return 0;
  for (int i = 0; i < count; ++i) {
    const adl::DisplayInfo &display = records[i];
    if (!(display.iDisplayInfoValue & adl::kDisplayMapped)) continue;
    // The list may name a display under another logical adapter. It is skipped here, because the
    // block must pair the adapter index with a display index that belongs to it.
    if (display.displayID.iDisplayLogicalAdapterIndex != adapter) continue;
    // The block passes to the DpInit caller through *Context; nothing here keeps or frees it.
    auto *block = static_cast<BYTE *>(std::calloc(1, kDisplayBlockSize));
    if (!block) return 0;
    // For adapter 3 and display 1 the block holds the four 32-bit values 16, 1, 3, 1: its own
    // size, the number 1, then the two indexes.
    const ULONG header[2] = {kDisplayBlockSize, 1};
    const INT entry[2] = {adapter, display.displayID.iDisplayLogicalIndex};
    std::memcpy(block, header, sizeof(header));
    std::memcpy(block + sizeof(header), entry, sizeof(entry));
    *Context = block;
    return 1;
  }
  // No match on this adapter; InitAmd goes on to the next one.
  return 0;
}

// Walks the adapters in ADL's order and stops at the first that has a mapped display. A single
// session serves the whole search, and *Context is written only on success.
INT InitAmd(PVOID *Context) {
  if (!LoadADL()) return 0;
  AdlSession session;
  if (!session.opened()) return 0;
  adl::AdapterInfo *records = nullptr;
  int status =
      Adl<adl::Adapter_AdapterInfoX2_Get>(kAdapterAdapterInfoX2)(session.context(), &records);
  HeapBlock<adl::AdapterInfo> adapters(records);
  if (status != adl::kOk) return 0;
  // The adapter call gives no length, so the bound for the records comes from this second call in
  // the same session. The loop's test of `adapters` covers a successful call that handed out no
  // records.
  int count = 0;
  if (Adl<adl::Adapter_NumberOfAdapters_Get2>(kAdapterNumberOfAdapters2)(session.context(),
                                                                         &count) != adl::kOk)
    return 0;
  INT result = 0;
  HeapBlock<adl::DisplayInfo> displays;
  for (int i = 0; adapters && i < count && !result; ++i)
    result = FindMappedDisplay(session, adapters.get()[i].iAdapterIndex, Context, displays);
  displays.reset();
  adapters.reset();
  // Reached only when the search has run. The failures above return without a log line.
  log_info("[DpInit] AMD Ret:%08X", result);
  return result;
}

// --- the active display ------------------------------------------------------------------

std::string GetActiveDisplayName() {
  // The active display is taken to be display device number 0, and it counts only if it has a
  // current mode.
  DISPLAY_DEVICEA device = {};
  // The size has to be filled in before the call, which uses it to tell the version of the
  // structure.
  device.cb = sizeof(device);
  if (!EnumDisplayDevicesA(nullptr, 0, &device, 0)) return {};
  // The narrow record, with its own size.
  DEVMODEA mode = {};
  mode.dmSize = sizeof(mode);
  // Only the success of this call matters: it shows that the device has a current mode. The mode
  // itself is dropped.
  if (!EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) return {};
  // strnlen stops at the end of the array if the name has no terminator.
  return std::string(device.DeviceName, strnlen(device.DeviceName, sizeof(device.DeviceName)));
}

bool GetDeviceIDByDisplayName(const std::string &name, ULONG *device_id, ULONG *second) {
  if (!g_pCuiExternal8) return false;
  // At most 49 units, so that the buffer stays terminated.
  WCHAR wide[kDisplayNameUnits] = {};
  // MultiByteToWideChar rejects a length of 0, so an empty name skips the call and leaves the
  // zeroed buffer as an empty string.
  if (!name.empty())
    MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), wide, kDisplayNameUnits - 1);
  ATL::CComBSTR text;
  // Attach takes over the new BSTR, which is then freed once. Plain assignment would copy the text
  // and leak the first string.
  text.Attach(SysAllocString(wide));
  if (!text) return false;
  return SUCCEEDED(g_pCuiExternal8->QueryDeviceIdByName(text, 0, device_id, second));
}

// --- answers -----------------------------------------------------------------------------------

INT WriteAnswer(const void *value, ULONG size, PVOID buffer, PULONG returned) {
  // No length is passed in, so each caller has to compare the caller's buffer length with `size`
  // before it comes here.
  std::memcpy(buffer, value, size);
  *returned = size;
  return 1;
}

INT WriteRange(const DISPLAY_RANGE &range, PVOID buffer, PULONG returned) {
  return WriteAnswer(&range, sizeof(range), buffer, returned);
}

// `index` counts ULONGs, not bytes: index 1 reads bytes 4 to 7. The copy works for a buffer of any
// alignment.
ULONG ReadU32(const void *buffer, size_t index = 0) {
  ULONG value = 0;
  std::memcpy(&value, static_cast<const BYTE *>(buffer) + index * sizeof(ULONG), sizeof(value));
  return value;
}

void WriteU32(void *buffer, ULONG value) { std::memcpy(buffer, &value, sizeof(value)); }

const DISPLAY_INFO_ENTRY &DisplayEntryOf(PVOID entry) {
  return *static_cast<const DISPLAY_INFO_ENTRY *>(entry);
}

// --- Intel data blocks ---------------------------------------------------------------------

// Sends a data block; success needs HRESULT >= 0 and the object's status 0.
bool ExchangeBlock(bool write, const GUID &block, ULONG *fields, ULONG count) {
  if (!g_pCuiExternal8) return false;
  // Starts as a failure, so a call that returns a good HRESULT without writing the status is not
  // taken for success.
  ULONG status = 1;
  ULONG size = count * sizeof(ULONG);
  HRESULT hr = write ? g_pCuiExternal8->WriteDataBlock(&block, size, fields, &status)
                     : g_pCuiExternal8->ReadDataBlock(&block, size, fields, &status);
  return SUCCEEDED(hr) && status == 0;
}

INT QueryIntelSharpness(PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(ULONG)) return 0;
  ULONG fields[igfx::kSharpnessBlockFields] = {2};
  if (!ExchangeBlock(false, igfx::kSharpnessBlock, fields, igfx::kSharpnessBlockFields)) return 0;
  // Words 4 and 5 of the answer must both be 1 before word 7 is handed out as the sharpness.
  // SetIntelSharpness fills the same three words when it writes.
  if (fields[4] != 1 || fields[5] != 1) return 0;
  return WriteAnswer(&fields[7], sizeof(ULONG), buffer, returned);
}

INT QueryIntelColor(PVOID buffer, ULONG length, PULONG returned) {
  constexpr ULONG kSize = igfx::kColorFloats * sizeof(ULONG);
  if (length < kSize) return 0;
  // Looked up anew on each query, so the answer follows a change of display. 0 means that no
  // device was found.
  DWORD device_id = GetActiveDeviceID();
  if (device_id == 0) return 0;
  ULONG fields[igfx::kColorBlockFields] = {1, device_id};
  fields[22] = 2;
  if (!ExchangeBlock(false, igfx::kColorBlock, fields, igfx::kColorBlockFields)) return 0;
  // The words go out bit for bit, with no conversion between integer and float.
  return WriteAnswer(&fields[igfx::kColorFirstFloat], kSize, buffer, returned);
}

// Reads four bytes without a check of its own; SetClass has already compared the length. The value
// is sent as given, not clamped as on the AMD side.
INT SetIntelSharpness(const void *buffer) {
  ULONG fields[igfx::kSharpnessBlockFields] = {2};
  fields[4] = 1;
  fields[5] = 1;
  fields[7] = ReadU32(buffer);
  return ExchangeBlock(true, igfx::kSharpnessBlock, fields, igfx::kSharpnessBlockFields) ? 1 : 0;
}

// --- Intel brightness: the power scheme ---------------------------------------------------

// The active power scheme and the power source the machine runs on, for one
// brightness query or set; each failure is logged under the operation's name
// (`who`); the query also logs the scheme's result when it has one. The
// scheme's GUID is released when this goes.
class PowerSource {
public:
  PowerSource(const char *who, bool log_scheme)
      : result_(PowerGetActiveScheme(nullptr, &scheme_)), owner_(scheme_) {
    if (result_ != ERROR_SUCCESS || !scheme_) {
      log_error("[%s] PowerGetActiveScheme Result:%08X", who, result_);
      return;
    }
    if (log_scheme) log_info("[%s] PowerGetActiveScheme Result:%08X", who, result_);
    SYSTEM_POWER_STATUS status = {};
    if (!GetSystemPowerStatus(&status)) {
      log_error("[%s] GetSystemPowerStatus Result:%08X", who, GetLastError());
      return;
    }
    // Only 0, offline, means battery. The value 255, unknown, is therefore treated as mains power.
    on_battery_ = status.ACLineStatus == 0;
    // Set only when both the scheme and the power status were obtained; callers must test ready()
    // before they use the rest.
    ready_ = true;
  }
  // A copy would release the scheme's GUID twice.
  PowerSource(const PowerSource &) = delete;
  PowerSource &operator=(const PowerSource &) = delete;

  bool ready() const { return ready_; }
  bool on_battery() const { return on_battery_; }
  // Borrowed: the pointer is valid only while this object lives.
  const GUID *scheme() const { return scheme_; }
  // "AC" or "DC", as the value calls are named.
  const char *line() const { return on_battery_ ? "DC" : "AC"; }

private:
  // Keep this order. Members are initialised as declared: the pointer becomes null, the call that
  // sets result_ fills it, and only then does owner_ take it over. With owner_ moved above result_
  // it would hold null and the GUID would leak.
  GUID *scheme_ = nullptr;
  DWORD result_;
  UniqueLocalMemory owner_;
  bool on_battery_ = false;
  bool ready_ = false;
};

INT QueryIntelBrightness(PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(DISPLAY_RANGE)) return 0;
  // Without a scheme there is nothing to read from: the query fails there.
  PowerSource power("DpQueryInformation", true);
  if (!power.ready()) return 0;
  DWORD value = 0;
  DWORD result = power.on_battery()
                     ? PowerReadDCValueIndex(nullptr, power.scheme(), &kVideoSubgroup,
                                             &kVideoBrightness, &value)
                     : PowerReadACValueIndex(nullptr, power.scheme(), &kVideoSubgroup,
                                             &kVideoBrightness, &value);
  if (result != ERROR_SUCCESS) {
    log_error("[DpQueryInformation] PowerRead%sValueIndex Result:%08X", power.line(), result);
    return 0;
  }
  log_info("[DpQueryInformation] Query Display Brightness CurrentColor:%d  MinimumColor:%d "
           "MaximumColor:%d",
           INT(value), 0, INT(kPercentMax));
  // A stored brightness of 40 goes out as {40, 0, 0, 100, 0}.
  DISPLAY_RANGE range = {INT(value), 0, 0, INT(kPercentMax), 0};
  return WriteRange(range, buffer, returned);
}

INT SetIntelBrightness(const void *buffer, ULONG length) {
  if (length < sizeof(ULONG)) return 0;
  ULONG value = ReadU32(buffer);
  // Out-of-range values are refused, not clamped as in SetAmdBrightness. 101 fails, and so does
  // -1, which reads as 4294967295.
  if (value > kPercentMax) return 0;
  PowerSource power("DpSetInformation", false);
  if (!power.ready()) return 0;
  // Writes the value for the present power source only; the brightness stored for the other source
  // stays as it is.
  DWORD result = power.on_battery()
                     ? PowerWriteDCValueIndex(nullptr, power.scheme(), &kVideoSubgroup,
                                              &kVideoBrightness, value)
                     : PowerWriteACValueIndex(nullptr, power.scheme(), &kVideoSubgroup,
                                              &kVideoBrightness, value);
  if (result != ERROR_SUCCESS) {
    log_error("[DpSetInformation] PowerWrite%sValueIndex Result:%08X", power.line(), result);
    return 0;
  }
  // A changed value of the active scheme takes effect only when the scheme is set active again. If
  // this step fails, the new value has already been stored.
  result = PowerSetActiveScheme(nullptr, power.scheme());
  if (result != ERROR_SUCCESS) {
    log_error("[DpSetInformation] PowerSetActiveScheme Result:%08X", result);
    return 0;
  }
  log_info("[DpSetInformation] PowerSetActiveScheme Result:%08X", result);
  return 1;
}

// --- AMD forms -------------------------------------------------------------------------------

// Class 0: the colour types the display supports.
bool AmdColorCaps(const DISPLAY_INFO_ENTRY &entry, ULONG *mask) {
  AdlSession session;
  if (!session.opened()) return false;
  // A colour type counts only when its bit is set in both words: caps 0x13 with valid 0x11 gives
  // the mask 0x11.
  int caps = 0, valid = 0;
  if (Adl<adl::Display_ColorCaps_Get2>(kDisplayColorCapsGet2)(
          session.context(), entry.iAdapterIndex, entry.iDisplayIndex, &caps, &valid) != adl::kOk)
    return false;
  *mask = ULONG(caps & valid);
  return true;
}

// A failed capability call counts as not supported.
bool AmdSupports(const DISPLAY_INFO_ENTRY &entry, int color_type) {
  ULONG mask = 0;
  return AmdColorCaps(entry, &mask) && (mask & ULONG(color_type)) != 0;
}

// The sharpness entry points take adapter and display indexes but no context, so no session is
// opened here.
bool AmdSharpnessRange(const DISPLAY_INFO_ENTRY &entry, DISPLAY_RANGE *range) {
  int supported = 0;
  if (Adl<adl::Display_Sharpness_Caps>(kSharpnessCaps)(entry.iAdapterIndex, entry.iDisplayIndex,
                                                       &supported) != adl::kOk)
    return false;
  return Adl<adl::Display_Sharpness_Info_Get>(kSharpnessInfoGet)(
             entry.iAdapterIndex, entry.iDisplayIndex, &range->Current, &range->Default,
             &range->Minimum, &range->Maximum, &range->Step) == adl::kOk;
}

// Colour type 1 or 16, after the capability check.
bool AmdColorRange(const DISPLAY_INFO_ENTRY &entry, int color_type, DISPLAY_RANGE *range) {
  // The check opens and closes a session of its own before the one below is opened.
  if (!AmdSupports(entry, color_type)) return false;
  AdlSession session;
  if (!session.opened()) return false;
  return Adl<adl::Display_Color_Get2>(kDisplayColorGet2)(
             session.context(), entry.iAdapterIndex, entry.iDisplayIndex, color_type,
             &range->Current, &range->Default, &range->Minimum, &range->Maximum,
             &range->Step) == adl::kOk;
}

INT QueryAmdRange(const DISPLAY_INFO_ENTRY &entry, ULONG info_class, PVOID buffer, ULONG length,
                  PULONG returned) {
  if (length < sizeof(DISPLAY_RANGE)) return 0;
  DISPLAY_RANGE range = {};
  // Whatever is neither sharpness nor colour temperature is read as brightness. QueryClass sends
  // just those three classes here.
  bool ok = info_class == DISPLAY_SHARPNESS
                ? AmdSharpnessRange(entry, &range)
                : AmdColorRange(entry,
                                info_class == DISPLAY_COLOR_TEMPERATURE ? adl::kColorTemperature
                                                                        : adl::kColorBrightness,
                                &range);
  if (!ok) return 0;
  return WriteRange(range, buffer, returned);
}

INT ClampInt(INT value, INT minimum, INT maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

INT SetAmdSharpness(const DISPLAY_INFO_ENTRY &entry, PVOID buffer) {
  DISPLAY_RANGE range = {};
  if (!AmdSharpnessRange(entry, &range)) return 0;
  INT value = ClampInt(INT(ReadU32(buffer)), range.Minimum, range.Maximum);
  // The caller's buffer receives the clamped value before the driver is called, so it is changed
  // even when the set then fails. The same holds in SetAmdBrightness.
  WriteU32(buffer, ULONG(value));
  return Adl<adl::Display_Sharpness_Set>(kSharpnessSet)(entry.iAdapterIndex, entry.iDisplayIndex,
                                                        value) == adl::kOk
             ? 1
             : 0;
}

// The slider (0 to 255) in kelvin, within the band the blue-light value
// chooses. The arithmetic wraps at 32 bits as the driver's own did; it is done
// unsigned so that no signed overflow occurs.
INT SliderKelvin(ULONG slider, INT low, INT high) {
  // Slider 128 in the band 5000 to 8000: 3000 * 128 = 384000, divided by 255 gives 1505, plus 5000
  // is 6505, which the last step cuts to 6500. Slider 0 gives 5000 and slider 255 gives 8000.
  uint32_t product = uint32_t(high - low) * uint32_t(slider);
  // The slider is not limited to 255 here. 300 in the same band gives 8529, then 8500, and a
  // product above 2147483647 turns negative and lands below `low`. SetAmdTemperature brings both
  // back within its limits.
  INT kelvin = INT(int32_t(product) / 255) + low;
  return kelvin / 100 * 100;
}

INT SetAmdTemperature(const DISPLAY_INFO_ENTRY &entry, PVOID buffer, ULONG length) {
  // Two ULONGs are needed: the slider first, then the blue-light switch, where any value but 0
  // chooses the lower band.
  if (length < 2 * sizeof(ULONG)) return 0;
  if (!AmdSupports(entry, adl::kColorTemperature)) return 0;
  AdlSession session;
  if (!session.opened()) return 0;
  // The source is switched before the range is read, and it stays switched if a later step returns
  // 0.
  if (Adl<adl::Display_ColorTemperatureSource_Set2>(kColorTemperatureSourceSet2)(
          session.context(), entry.iAdapterIndex, entry.iDisplayIndex,
          adl::kTemperatureSourceUser) != adl::kOk)
    return 0;
  DISPLAY_RANGE range = {};
  if (!AmdColorRange(entry, adl::kColorTemperature, &range)) return 0;
  bool blue_light = ReadU32(buffer, 1) != 0;
  INT low = blue_light ? 4000 : 5000;
  INT high = blue_light ? 6000 : 8000;
  INT kelvin = SliderKelvin(ReadU32(buffer), low, high);
  // From here the first ULONG holds kelvin in place of the slider, so a caller that sends the same
  // buffer again must put its slider value back first.
  WriteU32(buffer, ULONG(kelvin));
  // The lower limit is the display's own minimum, the upper one the top of the chosen band.
  if (kelvin < range.Minimum) {
    kelvin = range.Minimum;
    WriteU32(buffer, ULONG(kelvin));
  } else if (kelvin > high) {
    kelvin = high;
    WriteU32(buffer, ULONG(kelvin));
  }
  // After the two limits this fails only when the display's minimum lies above the band. With a
  // minimum of 6500 and a band top of 6000, 5000 is raised to 6500 and refused, and the buffer
  // keeps 6500.
  if (kelvin < range.Minimum || kelvin > high) return 0;
  return Adl<adl::Display_Color_Set2>(kDisplayColorSet2)(session.context(), entry.iAdapterIndex,
                                                         entry.iDisplayIndex,
                                                         adl::kColorTemperature, kelvin) == adl::kOk
             ? 1
             : 0;
}

// The caller's value is taken as a brightness within the range the class-3
// query reports: clamped into it, written back, and sent as it is.
INT SetAmdBrightness(const DISPLAY_INFO_ENTRY &entry, PVOID buffer, ULONG length) {
  if (length < sizeof(ULONG)) return 0;
  DISPLAY_RANGE range = {};
  if (!AmdColorRange(entry, adl::kColorBrightness, &range)) return 0;
  INT value = ClampInt(INT(ReadU32(buffer)), range.Minimum, range.Maximum);
  WriteU32(buffer, ULONG(value));
  // Opened only now, because AmdColorRange works with sessions of its own that are closed again by
  // this point.
  AdlSession session;
  if (!session.opened()) return 0;
  return Adl<adl::Display_Color_Set2>(kDisplayColorSet2)(session.context(), entry.iAdapterIndex,
                                                         entry.iDisplayIndex, adl::kColorBrightness,
                                                         value) == adl::kOk
             ? 1
             : 0;
}

// --- the classes ---------------------------------------------------------------------------------

// Both directions go on only with the Intel back-end, or with the AMD back-end
// and a display entry.
bool BackendServes(PVOID entry) { return g_bCuiReady || (g_bAdlReady && entry); }

INT QueryClass(PVOID entry, ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  switch (info_class) {
  case DISPLAY_COLOR_CAPS: {
    if (length < sizeof(ULONG) || g_bCuiReady || !g_bAdlReady) return 0;
    ULONG mask = 0;
    if (!AmdColorCaps(DisplayEntryOf(entry), &mask)) return 0;
    return WriteAnswer(&mask, sizeof(mask), buffer, returned);
  }
  case DISPLAY_SHARPNESS:
    if (g_bCuiReady) return QueryIntelSharpness(buffer, length, returned);
    return QueryAmdRange(DisplayEntryOf(entry), info_class, buffer, length, returned);
  case DISPLAY_COLOR_TEMPERATURE:
    if (g_bCuiReady) return QueryIntelColor(buffer, length, returned);
    return QueryAmdRange(DisplayEntryOf(entry), info_class, buffer, length, returned);
  case DISPLAY_BRIGHTNESS:
    if (g_bCuiReady) return QueryIntelBrightness(buffer, length, returned);
    return QueryAmdRange(DisplayEntryOf(entry), info_class, buffer, length, returned);
  default: return 0; // 4 and above: nothing to query
  }
}

// Classes 5 and 6: the gamma ramps, with their log lines.
INT SetGammaClass(ULONG info_class, PVOID buffer, ULONG length) {
  bool rgb = info_class == DISPLAY_COLOR_TEMPERATURE_INTEL;
  const char *name = rgb ? "DISPLAY_COLOR_TEMPERATURE_INTEL" : "DISPLAY_GAMMA";
  // Logged ahead of the checks, so a null or short buffer still leaves a line. The result line
  // below appears only when a ramp function was called.
  LOGTOOL_STREAM(error, kDpSetSignature, "DpSetInformation",
                 "[Display::DpSetInformation] case:" << name << " Buffer:"
                                                     << static_cast<const void *>(buffer));
  // 16 bytes for the RGB class, 8 for the gamma class. The ramp functions get no length, so this
  // is the place where it has to be checked.
  if (!buffer || length < (rgb ? 4 * sizeof(float) : 2 * sizeof(ULONG))) return 0;
  INT result = rgb ? SetGammaForRgb(buffer) : SetGamma(buffer);
  LOGTOOL_STREAM(info, kDpSetSignature, "DpSetInformation",
                 "[Display::DpSetInformation] case:" << name << " Ret:" << result);
  return result;
}

INT SetClass(PVOID entry, ULONG info_class, PVOID buffer, ULONG length) {
  switch (info_class) {
  case DISPLAY_SHARPNESS:
    if (length < sizeof(ULONG)) return 0;
    if (g_bCuiReady) return SetIntelSharpness(buffer);
    return SetAmdSharpness(DisplayEntryOf(entry), buffer);
  case DISPLAY_COLOR_TEMPERATURE:
    if (g_bCuiReady) return length < 2 * sizeof(ULONG) ? 0 : SetGamma(buffer);
    return SetAmdTemperature(DisplayEntryOf(entry), buffer, length);
  case DISPLAY_BRIGHTNESS:
    if (g_bCuiReady) return SetIntelBrightness(buffer, length);
    return SetAmdBrightness(DisplayEntryOf(entry), buffer, length);
  case DISPLAY_GAMMA:
    // With ADL the gamma class is the colour-temperature class.
    if (g_bAdlReady) return SetClass(entry, DISPLAY_COLOR_TEMPERATURE, buffer, length);
    return SetGammaClass(info_class, buffer, length);
  case DISPLAY_COLOR_TEMPERATURE_INTEL: return SetGammaClass(info_class, buffer, length);
  default: return 0; // 0, 4 and above 6
  }
}

} // namespace

bool DisplayAdlReady() { return g_bAdlReady != 0; }
bool DisplayIntelReady() { return g_bCuiReady != 0; }
// Lent without AddRef, so the receiver must not release it. Null until the Intel object is ready.
igfx::CUIExternal8 *DisplayIntelInterface() { return g_bCuiReady ? g_pCuiExternal8 : nullptr; }

// 0 stands for any failure: no active display, no Intel object, or a name the object does not
// resolve. The second number of the lookup is dropped.
DWORD GetActiveDeviceID() {
  std::string name = GetActiveDisplayName();
  if (name.empty()) return 0;
  ULONG device_id = 0, second = 0;
  if (!GetDeviceIDByDisplayName(name, &device_id, &second)) return 0;
  return device_id;
}

INT DpInit(PVOID *Context) {
  if (!Context) return 0;
  PVOID list = nullptr;
  INT result = HalInit(HAL_DEVICE_GPU, &list);
  // Takes over the list before the result is tested, so it is freed on each way out.
  HeapBlock<GPU_LIST> gpus(static_cast<GPU_LIST *>(list));
  if (result == 0) return 0;
  // A success without a list is passed on as success, with no back-end chosen.
  if (!gpus) return result;
  // Only the entries that lie inside the block.
  constexpr size_t kHeader = offsetof(GPU_LIST, Entries);
  // Testing the size first keeps the unsigned subtraction from wrapping. A list that claims 5
  // entries but has room for 2 is read as 2.
  size_t room = gpus->Size > kHeader ? (gpus->Size - kHeader) / sizeof(GPU_INFO_ENTRY) : 0;
  size_t count = gpus->Count < room ? gpus->Count : room;
  for (size_t i = 0; i < count; ++i) {
    std::basic_string_view<WCHAR> text = GpuDescription(gpus->Entries[i]);
    // The first entry that names either vendor decides, so an Intel GPU listed ahead of an AMD one
    // selects Intel. The match is case-sensitive, and if the chosen back-end fails, the other is
    // not tried.
    if (text.find(TEXT("AMD")) != text.npos) return InitAmd(Context);
    if (text.find(TEXT("Intel")) != text.npos) return InitIntel();
  }
  // No known vendor: HalInit's non-zero result goes back although this call set up no back-end and
  // left *Context alone.
  return result;
}

INT DpQueryInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length,
                       PULONG Returned) {
  // On failure neither Buffer nor *Returned is written, since both are filled only by the final
  // WriteAnswer.
  if (!Buffer || !Returned) return 0;
  if (!BackendServes(Entry)) return 0;
  return QueryClass(Entry, InformationClass, Buffer, Length, Returned);
}

INT DpSetInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length) {
  // Buffer is also an output for the AMD sharpness, temperature and brightness sets, which write
  // the adjusted value back, so it must be writable.
  if (!Buffer) return 0;
  if (!BackendServes(Entry)) return 0;
  return SetClass(Entry, InformationClass, Buffer, Length);
}
