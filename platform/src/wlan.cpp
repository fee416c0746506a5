// Native Wifi of the simulated machine: the "wifi" section (interfaces and
// their radios), the client handles handed out, the memory blocks the calls
// allocate for their callers, and the WLAN API calls answered from them.
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/machine.h>
#include <sim/text.h>
#include <sim/wifi.h>

#include <windows.h>
#include <wlanapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

using sim::json;
using sim::WifiInterface;
using sim::WifiPhy;

// The WLAN service's version, the highest a client can negotiate.
constexpr DWORD kServiceVersion = WLAN_API_VERSION_2_0;

// The lock guards the fields below it, and each API call takes it after its argument checks.
// Membership of `handles` and `blocks` is what makes a handle open or a block freeable; the ledger
// keeps its own parallel record for accounting.
struct WlanState {
  std::recursive_mutex lock;
  sim::WifiMachine machine;
  std::set<uintptr_t> handles;
  // Grows by 4 with each open and is not reset when the machine is cleared, so a handle from an
  // old session does not come to name a new one. Starting above zero also keeps it apart from the
  // null handle that the calls reject.
  uintptr_t next_handle = 0x1000;
  // Clearing the machine leaves this set alone, so a block handed out before a clear can still be
  // given to WlanFreeMemory afterwards.
  std::set<void *> blocks;
};

// Built on first use, so code that runs during static initialisation finds the state constructed
// whatever the order of the globals.
WlanState &wlan_state() {
  static WlanState s;
  return s;
}

// ---------------------------------------------------------------------------
// Names used in profiles

struct Named {
  const char *name;
  int value;
};

constexpr Named kRadioStates[] = {
    {"unknown", dot11_radio_state_unknown},
    {"on", dot11_radio_state_on},
    {"off", dot11_radio_state_off},
};

constexpr Named kInterfaceStates[] = {
    {"not_ready", wlan_interface_state_not_ready},
    {"connected", wlan_interface_state_connected},
    {"ad_hoc_network_formed", wlan_interface_state_ad_hoc_network_formed},
    {"disconnecting", wlan_interface_state_disconnecting},
    {"disconnected", wlan_interface_state_disconnected},
    {"associating", wlan_interface_state_associating},
    {"discovering", wlan_interface_state_discovering},
    {"authenticating", wlan_interface_state_authenticating},
};

// Looks a profile's string up in one of the tables above. The match is exact, so "On" is not "on",
// and a value that is not a string fails like an unknown name, with `path` telling the profile's
// author where it stands.
template <size_t N>
int value_of(const Named (&table)[N], const json &v, const std::string &path, const char *what) {
  if (v.is_string())
    for (auto &entry : table)
      if (v == entry.name) return entry.value;
  throw sim::ProfileError(path, std::string("unknown ") + what + " " + v.dump());
}

// The inverse of value_of, used when saving. A value without a name in the table comes out as the
// bare number instead of failing the save.
template <size_t N> json table_name(const Named (&table)[N], int value) {
  for (auto &entry : table)
    if (entry.value == value) return entry.name;
  return value;
}

// ---------------------------------------------------------------------------
// The ledger's records of handles and blocks

void release_if_live(sim::Resource r, const void *id) {
  // Asking first matters because releasing something that is not live is counted as misuse. A
  // handle or block this file still knows but the ledger no longer holds as live is therefore
  // passed over quietly.
  if (sim::ledger().is_live(r, id)) sim::ledger().release(r, id);
}

// Settles the ledger for a handle or block a caller gives back: one the
// platform did not have out (`known` false: never handed out, or given back
// already) is a misuse that the ledger counts.
bool take_back(bool known, sim::Resource r, const void *id) {
  // The release is made on purpose although nothing is out: that call is how the ledger learns of
  // the misuse. The false result tells the caller to leave the handle or memory alone.
  if (!known) {
    sim::ledger().release(r, id);
    return false;
  }
  release_if_live(r, id);
  return true;
}

// ---------------------------------------------------------------------------
// The profile section

WifiPhy parse_phy(const json &entry, const std::string &path, size_t position) {
  sim::ProfileObject p(entry, path, {"index", "software", "hardware"});
  WifiPhy phy;
  // Without an "index" a PHY is numbered by its place in the array, so the third entry becomes
  // index 2. A radio state left out keeps the default that WifiPhy gives it.
  phy.index = p.integer<DWORD>("index", DWORD(position));
  if (p.has("software"))
    phy.software = DOT11_RADIO_STATE(
        value_of(kRadioStates, p.at("software"), p.path("software"), "radio state"));
  if (p.has("hardware"))
    phy.hardware = DOT11_RADIO_STATE(
        value_of(kRadioStates, p.at("hardware"), p.path("hardware"), "radio state"));
  return phy;
}

WifiInterface parse_interface(const json &entry, const std::string &path) {
  sim::ProfileObject p(entry, path, {"guid", "description", "state", "phys", "refuse_set"});
  WifiInterface intf;
  auto guid = sim::parse_guid(sim::profile_string(p.at("guid"), p.path("guid")));
  if (!guid) throw sim::ProfileError(p.path("guid"), "malformed GUID " + p.at("guid").dump());
  intf.guid = *guid;
  intf.description =
      sim::utf8_to_utf16(sim::profile_string(p.at("description"), p.path("description")));
  // Windows' description field holds 256 code units including the terminator, so 255 is the
  // longest text that fits. WlanEnumInterfaces copies the description without a length check and
  // relies on this limit.
  if (intf.description.size() >= WLAN_MAX_NAME_LENGTH)
    throw sim::ProfileError(p.path("description"), "holds at most 255 UTF-16 code units");
  if (p.has("state"))
    intf.state = WLAN_INTERFACE_STATE(
        value_of(kInterfaceStates, p.at("state"), p.path("state"), "interface state"));
  // Leaving "phys" out gives the interface one default PHY, whereas an empty array gives it none.
  if (p.has("phys")) {
    const json &phys = sim::profile_array(p.at("phys"), p.path("phys"));
    for (size_t i = 0; i < phys.size(); ++i)
      intf.phys.push_back(parse_phy(phys[i], sim::profile_path(p.path("phys"), i), i));
  } else {
    intf.phys.push_back(WifiPhy{});
  }
  // WLAN_RADIO_STATE has a fixed array of 64 PHY entries, and WlanQueryInterface fills it with one
  // entry per PHY without checking again. Exactly 64 is still accepted.
  if (intf.phys.size() > WLAN_MAX_PHY_INDEX)
    throw sim::ProfileError(p.path("phys"), "an interface has at most 64 PHYs");
  // Runs after the default indexes are filled in, so implicit and explicit ones can collide: in
  // [{}, {"index": 0}] the first entry takes 0 by position and the second is reported. find_phy
  // returns the first match, so a duplicate could never be reached.
  for (size_t i = 0; i < intf.phys.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (intf.phys[i].index == intf.phys[j].index)
        throw sim::ProfileError(sim::profile_path(p.path("phys"), i),
                                "two PHYs with index " + std::to_string(intf.phys[i].index));
  // A nonzero value is the error code WlanSetInterface returns for a request that is otherwise
  // valid; 0 means that changes are accepted.
  intf.refuse_set = p.integer<DWORD>("refuse_set", 0);
  return intf;
}

// Writes the form that parse_interface reads. The PHY indexes are written out even where they came
// from the position, and "refuse_set" appears only when it is nonzero, since 0 is what loading
// assumes without it.
json save_interface(const WifiInterface &intf) {
  json phys = json::array();
  for (auto &phy : intf.phys)
    phys.push_back({{"index", phy.index},
                    {"software", table_name(kRadioStates, phy.software)},
                    {"hardware", table_name(kRadioStates, phy.hardware)}});
  json out = {{"guid", sim::guid_text(intf.guid)},
              {"description", sim::utf16_to_utf8(intf.description)},
              {"state", table_name(kInterfaceStates, intf.state)},
              {"phys", phys}};
  if (intf.refuse_set) out["refuse_set"] = intf.refuse_set;
  return out;
}

// Connects the "wifi" part of a profile to the shared state. The constructor registers the object,
// so the single global instance below is enough to make the section known.
class WifiSection : public sim::Section {
public:
  WifiSection() { sim::register_section(this); }
  const char *key() const override { return "wifi"; }

  void clear() override {
    std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
    // Pointers that find returned point into this vector and are dead after this line, as they are
    // after a load replaces it.
    wlan_state().machine.interfaces.clear();
    // A new machine has a WLAN service of its own: the old sessions are gone.
    for (uintptr_t h : wlan_state().handles)
      release_if_live(sim::Resource::WlanHandle, reinterpret_cast<const void *>(h));
    wlan_state().handles.clear();
  }

  void load(const json &value) override {
    sim::ProfileObject section(value, key(), {"interfaces"});
    // The whole section is parsed into a local list first. If any entry throws, the machine keeps
    // the interfaces it had, and the lock is held only for the final move.
    std::vector<WifiInterface> interfaces;
    if (section.has("interfaces")) {
      const std::string path = section.path("interfaces");
      const json &list = sim::profile_array(section.at("interfaces"), path);
      for (size_t i = 0; i < list.size(); ++i) {
        WifiInterface intf = parse_interface(list[i], sim::profile_path(path, i));
        // API calls name an interface by GUID alone and find stops at the first match, so a second
        // one with the same GUID would be out of reach. The error points at the later entry of the
        // two.
        for (auto &other : interfaces)
          if (other.guid == intf.guid)
            throw sim::ProfileError(sim::profile_path(path, i),
                                    "two interfaces with GUID " + sim::guid_text(intf.guid));
        interfaces.push_back(std::move(intf));
      }
    }
    std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
    wlan_state().machine.interfaces = std::move(interfaces);
  }

  json save() const override {
    std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
    json interfaces = json::array();
    for (auto &intf : wlan_state().machine.interfaces)
      interfaces.push_back(save_interface(intf));
    return json{{"interfaces", interfaces}};
  }
};

WifiSection g_wifi_section;

// ---------------------------------------------------------------------------
// Handles and memory; the caller holds the lock.

bool is_open(HANDLE h) { return wlan_state().handles.count(reinterpret_cast<uintptr_t>(h)) != 0; }

// A zeroed block that belongs to the caller until WlanFreeMemory.
void *allocate(size_t size) {
  void *block = std::calloc(1, size);
  if (!block) return nullptr;
  wlan_state().blocks.insert(block);
  sim::ledger().acquire(sim::Resource::WlanMemory, block);
  return block;
}

// The checks every interface call makes on its handle and interface, in
// Windows' order: the arguments, the handle, then the interface.
DWORD find_interface(HANDLE h, const GUID *guid, WifiInterface *&intf) {
  // The handle is tested before the GUID is looked up, so a closed handle with an unknown GUID
  // gives ERROR_INVALID_HANDLE. On ERROR_NOT_FOUND `intf` is left null; callers use it only after
  // ERROR_SUCCESS, which is 0.
  if (!is_open(h)) return ERROR_INVALID_HANDLE;
  intf = wlan_state().machine.find(*guid);
  return intf ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_NOT_FOUND);
}

// Matches the PHY's own index, not its place in the vector, since a profile may number PHYs in any
// order.
WifiPhy *find_phy(WifiInterface &intf, DWORD index) {
  for (auto &phy : intf.phys)
    if (phy.index == index) return &phy;
  return nullptr;
}

// Reads `digits` hex digits from `text` at `pos`.
bool read_hex(std::string_view text, size_t &pos, int digits, uint64_t &out) {
  // Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31. `pos`
  // moves past the digits read, so calls can follow one another; after a failure `out` may hold a
  // partial value.
  out = 0;
  for (int i = 0; i < digits; ++i, ++pos) {
    if (pos >= text.size()) return false;
    int d = sim::hex_digit(text[pos]);
    if (d < 0) return false;
    out = out << 4 | uint64_t(d);
  }
  return true;
}

} // namespace

namespace sim {

WifiInterface *WifiMachine::find(const GUID &guid) {
  for (auto &intf : interfaces)
    if (intf.guid == guid) return &intf;
  return nullptr;
}

WifiMachine &wifi() {
  // Comes first so that the caller sees the machine as the profile describes it. The reference is
  // to the live state, and the lock is not held once this returns.
  ensure_loaded();
  return wlan_state().machine;
}

long wlan_open_handles() {
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  return long(wlan_state().handles.size());
}

std::optional<GUID> parse_guid(std::string_view text) {
  // Accepts both braces or neither. Text with only one brace is 37 characters long and fails the
  // length test that follows.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  GUID guid{};
  size_t pos = 0;
  uint64_t v = 0;
  // Steps over one character and tells whether it was a dash. The step happens on a mismatch too,
  // which does no harm because every caller then gives up.
  auto dash = [&] { return pos < text.size() && text[pos++] == '-'; };
  if (!read_hex(text, pos, 8, v)) return std::nullopt;
  guid.Data1 = uint32_t(v);
  if (!dash() || !read_hex(text, pos, 4, v)) return std::nullopt;
  guid.Data2 = uint16_t(v);
  if (!dash() || !read_hex(text, pos, 4, v)) return std::nullopt;
  guid.Data3 = uint16_t(v);
  if (!dash()) return std::nullopt;
  // The last two groups, 4 and 12 digits, fill Data4 byte by byte in text order, with the dash
  // between them falling before byte 2. The groups and dashes add up to 36 characters, so nothing
  // can be left over at the end.
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !dash()) return std::nullopt;
    if (!read_hex(text, pos, 2, v)) return std::nullopt;
    guid.Data4[i] = uint8_t(v);
  }
  return guid;
}

std::string guid_text(const GUID &g) {
  // 36 characters, two braces and the terminator make 39. The digits are lower case, and
  // parse_guid accepts the result.
  char text[39];
  std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

} // namespace sim

// ---------------------------------------------------------------------------
// The WLAN API

extern "C" DWORD WINAPI WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved,
                                       PDWORD pdwNegotiatedVersion, PHANDLE phClientHandle) {
  // An injected fault is looked for before the arguments, so it decides the result even of a
  // malformed call and leaves the outputs and the state untouched. The other calls here begin in
  // the same way.
  if (auto f = sim::fault("WlanOpenHandle")) return DWORD(f->result);
  // Version 0 is refused, and any other is accepted and answered with the lower of it and the
  // service's own: a client asking for 1 gets 1, one asking for 3 gets 2.
  if (dwClientVersion == 0 || pReserved || !pdwNegotiatedVersion || !phClientHandle)
    return ERROR_INVALID_PARAMETER;
  sim::ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  uintptr_t h = wlan_state().next_handle;
  wlan_state().next_handle += 4;
  wlan_state().handles.insert(h);
  sim::ledger().acquire(sim::Resource::WlanHandle, reinterpret_cast<const void *>(h));
  *pdwNegotiatedVersion = std::min(dwClientVersion, kServiceVersion);
  *phClientHandle = reinterpret_cast<HANDLE>(h);
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved) {
  if (auto f = sim::fault("WlanCloseHandle")) return DWORD(f->result);
  if (!hClientHandle || pReserved) return ERROR_INVALID_PARAMETER;
  sim::ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  // Erasing tests and removes in one step, so a second close of the same handle finds nothing, is
  // recorded as misuse and returns ERROR_INVALID_HANDLE.
  bool open = wlan_state().handles.erase(reinterpret_cast<uintptr_t>(hClientHandle)) != 0;
  if (!take_back(open, sim::Resource::WlanHandle, hClientHandle)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved,
                                           PWLAN_INTERFACE_INFO_LIST *ppInterfaceList) {
  if (auto f = sim::fault("WlanEnumInterfaces")) return DWORD(f->result);
  if (!hClientHandle || pReserved || !ppInterfaceList) return ERROR_INVALID_PARAMETER;
  sim::ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  if (!is_open(hClientHandle)) return ERROR_INVALID_HANDLE;
  const auto &interfaces = wlan_state().machine.interfaces;
  // The Windows struct already contains one InterfaceInfo element, so the size is counted from
  // that array's offset. With no interfaces this is smaller than the struct itself, and the max
  // below keeps the block at least one full struct long.
  size_t size = offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) +
                interfaces.size() * sizeof(WLAN_INTERFACE_INFO);
  auto *list = static_cast<PWLAN_INTERFACE_INFO_LIST>(
      allocate(std::max(size, sizeof(WLAN_INTERFACE_INFO_LIST))));
  if (!list) return ERROR_NOT_ENOUGH_MEMORY;
  list->dwNumberOfItems = DWORD(interfaces.size());
  list->dwIndex = 0;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    WLAN_INTERFACE_INFO &info = list->InterfaceInfo[i];
    info.InterfaceGuid = interfaces[i].guid;
    // No terminator is copied: the block is zeroed and a description has at most 255 units, so a
    // zero always follows it.
    std::copy(interfaces[i].description.begin(), interfaces[i].description.end(),
              info.strInterfaceDescription);
    info.isState = interfaces[i].state;
  }
  *ppInterfaceList = list;
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI WlanQueryInterface(HANDLE hClientHandle, const GUID *pInterfaceGuid,
                                           WLAN_INTF_OPCODE OpCode, PVOID pReserved,
                                           PDWORD pdwDataSize, PVOID *ppData,
                                           PWLAN_OPCODE_VALUE_TYPE pWlanOpcodeValueType) {
  if (auto f = sim::fault("WlanQueryInterface")) return DWORD(f->result);
  if (!hClientHandle || !pInterfaceGuid || pReserved || !pdwDataSize || !ppData)
    return ERROR_INVALID_PARAMETER;
  sim::ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  WifiInterface *intf = nullptr;
  if (DWORD rc = find_interface(hClientHandle, pInterfaceGuid, intf)) return rc;
  if (OpCode != wlan_intf_opcode_radio_state) return ERROR_NOT_SUPPORTED;

  // The block has the full fixed size whatever the number of PHYs, and *pdwDataSize reports that
  // size; dwNumberOfPhys says how many entries are meaningful.
  auto *radio = static_cast<PWLAN_RADIO_STATE>(allocate(sizeof(WLAN_RADIO_STATE)));
  if (!radio) return ERROR_NOT_ENOUGH_MEMORY;
  radio->dwNumberOfPhys = DWORD(intf->phys.size());
  for (size_t i = 0; i < intf->phys.size(); ++i) {
    radio->PhyRadioState[i].dwPhyIndex = intf->phys[i].index;
    radio->PhyRadioState[i].dot11SoftwareRadioState = intf->phys[i].software;
    radio->PhyRadioState[i].dot11HardwareRadioState = intf->phys[i].hardware;
  }
  *pdwDataSize = sizeof(WLAN_RADIO_STATE);
  *ppData = radio;
  // This output is optional, so a null pointer is accepted here although the other two outputs are
  // required.
  if (pWlanOpcodeValueType) *pWlanOpcodeValueType = wlan_opcode_value_type_set_by_user;
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI WlanSetInterface(HANDLE hClientHandle, const GUID *pInterfaceGuid,
                                         WLAN_INTF_OPCODE OpCode, DWORD dwDataSize,
                                         const PVOID pData, PVOID pReserved) {
  if (auto f = sim::fault("WlanSetInterface")) return DWORD(f->result);
  if (!hClientHandle || !pInterfaceGuid || !pData || pReserved) return ERROR_INVALID_PARAMETER;
  sim::ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  WifiInterface *intf = nullptr;
  if (DWORD rc = find_interface(hClientHandle, pInterfaceGuid, intf)) return rc;
  // The simulated adapter takes no setting but the radio state; Windows
  // reports a setting that the driver or adapter does not support as
  // ERROR_GEN_FAILURE.
  if (OpCode != wlan_intf_opcode_radio_state) return ERROR_GEN_FAILURE;
  // Checked before anything is read from pData, so the copy below stays within the size the caller
  // declared.
  if (dwDataSize != sizeof(WLAN_PHY_RADIO_STATE)) return ERROR_INVALID_PARAMETER;

  WLAN_PHY_RADIO_STATE wanted;
  // Copying the record out means the caller's buffer need not be aligned for the struct.
  std::memcpy(&wanted, pData, sizeof(wanted));
  if (wanted.dot11SoftwareRadioState != dot11_radio_state_on &&
      wanted.dot11SoftwareRadioState != dot11_radio_state_off)
    return ERROR_INVALID_PARAMETER;
  WifiPhy *phy = find_phy(*intf, wanted.dwPhyIndex);
  if (!phy) return ERROR_INVALID_PARAMETER;
  // Comes after all the validation, so a bad size, state or PHY index still gets its own error and
  // only a well-formed request meets the configured refusal. The software state stays as it was.
  if (intf->refuse_set) return intf->refuse_set;
  // Only the software state can be set; the hardware state is the switch's
  // and the record's dot11HardwareRadioState is ignored.
  phy->software = wanted.dot11SoftwareRadioState;
  return ERROR_SUCCESS;
}

extern "C" VOID WINAPI WlanFreeMemory(PVOID pMemory) {
  // With a fault injected the block stays allocated and on record, so a later call can still free
  // it.
  if (sim::fault("WlanFreeMemory")) return;
  // Freeing null does nothing and is not counted as misuse.
  if (!pMemory) return;
  std::lock_guard<std::recursive_mutex> g(wlan_state().lock);
  // A block the platform did not hand out is not touched.
  if (!take_back(wlan_state().blocks.erase(pMemory) != 0, sim::Resource::WlanMemory, pMemory))
    return;
  // Reached only for a pointer that was in `blocks`, and so came from calloc in allocate. It has
  // been removed from the set by now, so a second free of it stops above.
  std::free(pMemory);
}
