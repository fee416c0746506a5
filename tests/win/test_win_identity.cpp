// The processor and the mainboard and BIOS modules in halcore.dll against
// Wine's own machine: what Wine's registry and WMI hold decides what each
// answer must be (the registry first, WMI when it has nothing).
#include <hal/hal.h>

#include <gtest/gtest.h>

#include "win_test.h"
#include "wine_faults.h"

#include <windows.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cctype>
#include <optional>
#include <string>

namespace {

const wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
using wintest::kIWbemLocator;
using wintest::kWbemLocator;

// A registry string of the 64-bit view, as far as the library reads one (260
// characters with the terminator); empty when the value is missing.
std::wstring RegistryText(const wchar_t *key, const wchar_t *name) {
  return wintest::RegistryText(key, name, 260);
}

// Wine's ROOT\CIMV2, asked directly: the property of the first row.
class Wmi {
public:
  Wmi() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator,
                                reinterpret_cast<void **>(&locator_))))
      return;
    BSTR ns = SysAllocString(L"ROOT\\CIMV2");
    HRESULT hr =
        locator_->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_);
    SysFreeString(ns);
    if (FAILED(hr)) services_ = nullptr;
  }
  ~Wmi() {
    if (services_) services_->Release();
    if (locator_) locator_->Release();
  }
  Wmi(const Wmi &) = delete;
  Wmi &operator=(const Wmi &) = delete;

  bool connected() const { return services_ != nullptr; }

  // The first row's value, or nothing (no row, NULL, or no connection).
  std::optional<VARIANT> Get(const std::wstring &cls, const std::wstring &property) {
    if (!services_) return std::nullopt;
    std::wstring query = L"SELECT " + property + L" FROM " + cls;
    BSTR language = SysAllocString(L"WQL");
    BSTR text = SysAllocString(query.c_str());
    IEnumWbemClassObject *rows = nullptr;
    HRESULT hr = services_->ExecQuery(
        language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
    SysFreeString(language);
    SysFreeString(text);
    if (FAILED(hr) || !rows) return std::nullopt;
    std::optional<VARIANT> result;
    IWbemClassObject *row = nullptr;
    ULONG count = 0;
    if (rows->Next(WBEM_INFINITE, 1, &row, &count) == WBEM_S_NO_ERROR && count == 1 && row) {
      VARIANT value;
      VariantInit(&value);
      if (row->Get(property.c_str(), 0, &value, nullptr, nullptr) == WBEM_S_NO_ERROR &&
          V_VT(&value) != VT_NULL)
        result = value;
      else
        VariantClear(&value);
      row->Release();
    }
    rows->Release();
    return result;
  }

  std::wstring Text(const std::wstring &cls, const std::wstring &property) {
    std::optional<VARIANT> v = Get(cls, property);
    if (!v) return std::wstring();
    std::wstring text = V_VT(&*v) == VT_BSTR && V_BSTR(&*v) ? V_BSTR(&*v) : L"";
    VariantClear(&*v);
    return text;
  }

  // 0xFFFFFFFF when there is no value, as the library's own reader reports it.
  DWORD Number(const std::wstring &cls, const std::wstring &property) {
    std::optional<VARIANT> v = Get(cls, property);
    if (!v) return 0xFFFFFFFF;
    VARIANT number;
    VariantInit(&number);
    DWORD result = 0xFFFFFFFF;
    if (SUCCEEDED(VariantChangeType(&number, &*v, 0, VT_UI4))) result = V_UI4(&number);
    VariantClear(&number);
    VariantClear(&*v);
    return result;
  }

private:
  IWbemLocator *locator_ = nullptr;
  IWbemServices *services_ = nullptr;
};

using wintest::Ansi;

std::wstring Trimmed(std::wstring text) {
  while (!text.empty() && text.back() == L' ')
    text.pop_back();
  size_t start = text.find_first_not_of(L' ');
  return start == std::wstring::npos ? std::wstring() : text.substr(start);
}

using Query = INT (*)(ULONG, PVOID, ULONG, PULONG);

// The library's text answer; nothing when it returned 0.
std::optional<std::string> LibraryText(Query query, ULONG info_class) {
  char buffer[512];
  memset(buffer, 0xCC, sizeof(buffer));
  ULONG returned = 0xA5A5A5A5;
  if (!query(info_class, buffer, 300, &returned)) {
    EXPECT_EQ(returned, 0xA5A5A5A5u) << "class " << info_class;
    return std::nullopt;
  }
  EXPECT_LT(returned, 300u) << "class " << info_class;
  for (size_t i = returned; i < sizeof(buffer); ++i)
    if (static_cast<unsigned char>(buffer[i]) != 0xCC) {
      ADD_FAILURE() << "class " << info_class << " wrote past its text";
      break;
    }
  return std::string(buffer, returned);
}

std::optional<DWORD> LibraryNumber(Query query, ULONG info_class) {
  DWORD value = 0;
  ULONG returned = 0;
  if (!query(info_class, &value, sizeof(value), &returned)) return std::nullopt;
  EXPECT_EQ(returned, 4u) << "class " << info_class;
  return value;
}

// What a class must answer: the registry's text when it has one, else WMI's.
std::optional<std::string> Expected(const std::wstring &registry, const std::wstring &wmi) {
  std::wstring value = registry.empty() ? wmi : registry;
  if (value.empty()) return std::nullopt;
  return Ansi(value);
}

class WinIdentity : public ::testing::Test {
protected:
  Wmi wmi_;
};

TEST_F(WinIdentity, WineHasProcessorStrings) {
  ASSERT_TRUE(wmi_.connected());
  // Wine describes the host processor both in the registry and in WMI, or,
  // where it names no processor, in neither.
  bool registry = !RegistryText(kProcessorKey, L"ProcessorNameString").empty();
  bool wmi = !wmi_.Text(L"Win32_Processor", L"Name").empty();
  EXPECT_EQ(registry, wmi);
  if (std::string why = wine_faults::ProcessorNameMissing(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(registry);
  EXPECT_TRUE(wmi);
}

TEST_F(WinIdentity, ProcessorNameAndVendorAgreeWithWine) {
  struct Case {
    ULONG info_class;
    const wchar_t *value_name;
    const wchar_t *property;
  } cases[] = {
      {CPU_NAME, L"ProcessorNameString", L"Name"},
      {CPU_VENDOR, L"VendorIdentifier", L"Manufacturer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.info_class);
    std::wstring registry = RegistryText(kProcessorKey, c.value_name);
    std::wstring wmi = wmi_.Text(L"Win32_Processor", c.property);
    EXPECT_EQ(LibraryText(CpuQueryInformation, c.info_class), Expected(registry, wmi));
    // Wine's registry and Win32_Processor describe the same processor.
    if (!registry.empty() && !wmi.empty()) {
      EXPECT_EQ(Trimmed(registry), Trimmed(wmi));
    }
    EXPECT_EQ(LibraryText(CpuQueryInformation, c.info_class),
              LibraryText(
                  [](ULONG k, PVOID b, ULONG l, PULONG r) {
                    return HalQueryInformation(HAL_DEVICE_CPU, nullptr, k, b, l, r);
                  },
                  c.info_class));
  }
}

TEST_F(WinIdentity, VendorClassFollowsTheName) {
  std::optional<std::string> name = LibraryText(CpuQueryInformation, CPU_NAME);
  // A processor that Wine does not name is of no known vendor.
  std::string missing = wine_faults::ProcessorNameMissing();
  ASSERT_TRUE(name || !missing.empty());
  if (!name) name.emplace();
  std::string lower;
  for (char ch : *name)
    lower.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
  DWORD expected = CPU_TYPE_UNKNOWN;
  if (lower.rfind("intel", 0) == 0)
    expected = CPU_TYPE_INTEL;
  else if (lower.rfind("amd", 0) == 0)
    expected = CPU_TYPE_AMD;
  else if (lower.rfind("snapdragon", 0) == 0)
    expected = CPU_TYPE_SNAPDRAGON;
  EXPECT_EQ(LibraryNumber(CpuQueryInformation, CPU_TYPE), expected);
  EXPECT_EQ(CpuInit(), 1);
}

TEST_F(WinIdentity, ProcessorNumbersComeFromWinesWmi) {
  struct Case {
    ULONG info_class;
    const wchar_t *property;
  } cases[] = {
      {CPU_NUMBER_OF_CORES, L"NumberOfCores"},
      {CPU_NUMBER_OF_LOGICAL_PROCESSORS, L"NumberOfLogicalProcessors"},
      {CPU_MAX_CLOCK_SPEED, L"MaxClockSpeed"},
      {CPU_EXT_CLOCK, L"ExtClock"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.info_class);
    DWORD wmi = wmi_.Number(L"Win32_Processor", c.property);
    std::optional<DWORD> expected;
    if (wmi != 0 && wmi != 0xFFFFFFFF) expected = wmi;
    EXPECT_EQ(LibraryNumber(CpuQueryInformation, c.info_class), expected);
  }
  EXPECT_NE(LibraryNumber(CpuQueryInformation, CPU_NUMBER_OF_LOGICAL_PROCESSORS), std::nullopt);
}

TEST_F(WinIdentity, WineHasNoFirmwareMethod) {
  // Wine has no OemWMIMethod class: the firmware reading is not available.
  unsigned char reading[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  ULONG returned = 0xA5A5A5A5;
  EXPECT_EQ(CpuQueryInformation(CPU_FIRMWARE_READING, reading, sizeof(reading), &returned), 0);
  EXPECT_EQ(returned, 0xA5A5A5A5u);
  EXPECT_EQ(reading[0], 0xCC);
}

TEST_F(WinIdentity, BoardAndBiosComeFromTheRegistryOrWmiInThatOrder) {
  struct Case {
    ULONG info_class;
    const wchar_t *value_name; // null: WMI only
    const wchar_t *wmi_class;
    const wchar_t *property;
  } cases[] = {
      {MB_BASEBOARD_PRODUCT, L"BaseBoardProduct", L"Win32_BaseBoard", L"Product"},
      {MB_BASEBOARD_MANUFACTURER, L"BaseBoardManufacturer", L"Win32_BaseBoard", L"Manufacturer"},
      {MB_BASEBOARD_VERSION, L"BaseBoardVersion", L"Win32_BaseBoard", L"Version"},
      {MB_BASEBOARD_SERIAL_NUMBER, nullptr, L"Win32_BaseBoard", L"SerialNumber"},
      {MB_BIOS_VERSION, L"BIOSVersion", L"Win32_BIOS", L"SMBIOSBIOSVersion"},
      {MB_BIOS_VENDOR, L"BIOSVendor", L"Win32_BIOS", L"Manufacturer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.info_class);
    std::wstring registry = c.value_name ? RegistryText(kBiosKey, c.value_name) : L"";
    std::wstring wmi = wmi_.Text(c.wmi_class, c.property);
    EXPECT_EQ(LibraryText(MbQueryInformation, c.info_class), Expected(registry, wmi));
  }
  // Wine always names a board and a BIOS vendor, from the host or its own.
  EXPECT_TRUE(LibraryText(MbQueryInformation, MB_BASEBOARD_MANUFACTURER));
  EXPECT_TRUE(LibraryText(MbQueryInformation, MB_BIOS_VENDOR));
}

TEST_F(WinIdentity, ReleaseDateIsEightDigits) {
  std::wstring registry = RegistryText(kBiosKey, L"BIOSReleaseDate");
  std::wstring wmi = wmi_.Text(L"Win32_BIOS", L"ReleaseDate");
  std::optional<std::string> expected;
  if (registry.size() == 10)
    expected = Ansi(registry.substr(6, 4) + registry.substr(0, 2) + registry.substr(3, 2));
  else if (Trimmed(wmi).size() >= 9)
    expected = Ansi(Trimmed(wmi).substr(0, 8));

  std::optional<std::string> date = LibraryText(MbQueryInformation, MB_BIOS_RELEASE_DATE);
  EXPECT_EQ(date, expected) << "registry \"" << Ansi(registry) << "\", WMI \"" << Ansi(wmi) << "\"";
  ASSERT_TRUE(date);
  ASSERT_EQ(date->size(), 8u);
  for (char ch : *date)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << *date;
  int month = std::stoi(date->substr(4, 2)), day = std::stoi(date->substr(6, 2));
  EXPECT_TRUE(month >= 1 && month <= 12) << *date;
  EXPECT_TRUE(day >= 1 && day <= 31) << *date;
}

TEST_F(WinIdentity, UnknownClassesAreRefused) {
  char buffer[16];
  ULONG returned = 0xA5A5A5A5;
  EXPECT_EQ(MbQueryInformation(7, buffer, sizeof(buffer), &returned), 0);
  EXPECT_EQ(CpuQueryInformation(20, buffer, sizeof(buffer), &returned), 0);
  EXPECT_EQ(CpuQueryInformation(3, buffer, sizeof(buffer), &returned), 0);
  EXPECT_EQ(returned, 0xA5A5A5A5u);
}

} // namespace
