// halctl info: the "processor" and "mainboard and BIOS" sections, read through
// the library's CpuQueryInformation and MbQueryInformation exports. A value
// the library could not get is null.
#include "command.h"

#include <hal/hal.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace halctl::info_identity {
namespace {

using Query = INT (*)(ULONG, PVOID, ULONG, PULONG);

// Library text is in the ANSI code page; JSON wants UTF-8.
json Text(Query query, ULONG info_class) {
  char buffer[1024] = {};
  ULONG returned = 0;
  if (!query(info_class, buffer, sizeof(buffer), &returned)) return nullptr;
  if (returned > sizeof(buffer)) return nullptr;
  return machine_text(std::string_view(buffer, returned));
}

json Number(Query query, ULONG info_class) {
  DWORD value = 0;
  ULONG returned = 0;
  if (!query(info_class, &value, sizeof(value), &returned) || returned != sizeof(value))
    return nullptr;
  return value;
}

// The firmware's reading: its four bytes as they stand, in hexadecimal, and
// as the number they make (little-endian, as every number of the machine is;
// a number, as the battery's reading is).
struct Reading {
  json bytes;
  json value;
};

Reading FirmwareReading(Query query, ULONG info_class) {
  unsigned char bytes[4] = {};
  ULONG returned = 0;
  if (!query(info_class, bytes, sizeof(bytes), &returned) || returned != sizeof(bytes))
    return {nullptr, nullptr};
  char text[3 * sizeof(bytes)] = {};
  std::snprintf(text, sizeof(text), "%02x %02x %02x %02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24;
  return {std::string(text), value};
}

json VendorClass() {
  json value = Number(CpuQueryInformation, CPU_TYPE);
  if (value.is_null()) return value;
  switch (value.get<DWORD>()) {
  case CPU_TYPE_INTEL: return "Intel";
  case CPU_TYPE_AMD: return "AMD";
  case CPU_TYPE_SNAPDRAGON: return "Snapdragon";
  default: return "unknown";
  }
}

Facts CollectProcessor() {
  Query cpu = CpuQueryInformation;
  Reading reading = FirmwareReading(cpu, CPU_FIRMWARE_READING);
  Facts f;
  f.add("name", "name", Text(cpu, CPU_NAME))
      .add("vendor", "vendor", Text(cpu, CPU_VENDOR))
      .add("vendor_class", "vendor class", VendorClass())
      .add("cores", "cores", Number(cpu, CPU_NUMBER_OF_CORES))
      .add("logical_processors", "logical processors",
           Number(cpu, CPU_NUMBER_OF_LOGICAL_PROCESSORS))
      .add("current_clock", "current clock", Number(cpu, CPU_CURRENT_CLOCK_SPEED), Unit::kMhz)
      .add("max_clock", "max clock", Number(cpu, CPU_MAX_CLOCK_SPEED), Unit::kMhz)
      .add("external_clock", "external clock", Number(cpu, CPU_EXT_CLOCK), Unit::kMhz)
      .add("load", "load", Number(cpu, CPU_LOAD_PERCENTAGE), Unit::kPercent)
      .add("l1_cache", "L1 cache", Number(cpu, CPU_L1_CACHE_SIZE), Unit::kKb)
      .add("l1_cache_associativity", "L1 cache associativity",
           Text(cpu, CPU_L1_CACHE_ASSOCIATIVITY))
      .add("l2_cache", "L2 cache", Number(cpu, CPU_L2_CACHE_SIZE), Unit::kKb)
      .add("l2_cache_associativity", "L2 cache associativity",
           Text(cpu, CPU_L2_CACHE_ASSOCIATIVITY))
      .add("l3_cache", "L3 cache", Number(cpu, CPU_L3_CACHE_SIZE), Unit::kKb)
      .add("l3_cache_associativity", "L3 cache associativity",
           Text(cpu, CPU_L3_CACHE_ASSOCIATIVITY))
      .add("firmware_reading", "firmware reading", reading.value)
      .add("firmware_reading_bytes", "firmware reading as bytes", reading.bytes);
  return f;
}

Facts CollectMainboard() {
  Query mb = MbQueryInformation;
  Facts f;
  f.add("board_manufacturer", "board manufacturer", Text(mb, MB_BASEBOARD_MANUFACTURER))
      .add("board_product", "board product", Text(mb, MB_BASEBOARD_PRODUCT))
      .add("board_version", "board version", Text(mb, MB_BASEBOARD_VERSION))
      .add("board_serial_number", "board serial number", Text(mb, MB_BASEBOARD_SERIAL_NUMBER))
      .add("bios_vendor", "BIOS vendor", Text(mb, MB_BIOS_VENDOR))
      .add("bios_version", "BIOS version", Text(mb, MB_BIOS_VERSION))
      .add("bios_release_date", "BIOS release date", iso_date(Text(mb, MB_BIOS_RELEASE_DATE)));
  return f;
}

InfoRegistration processor({"processor", "processor", 10, CollectProcessor});
InfoRegistration mainboard({"mainboard", "mainboard and BIOS", 20, CollectMainboard});

} // namespace
} // namespace halctl::info_identity
