// The simulated firmware: the "firmware" section of the machine profile and
// the interpreter of the commands that reach OemWMIMethod.OemWMIfun.
#include <sim/firmware.h>
#include <sim/machine.h>
#include <sim/wmi.h>

#include <wbemidl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

namespace sim {
namespace {

FirmwareState g_firmware;
// Held while a command runs: it reads and changes the firmware's state and
// its log.
std::mutex g_command_lock;

// Command groups and functions.
constexpr uint8_t kGroupReading = 0x02;
constexpr uint8_t kReadReading = 0x02;
constexpr uint8_t kGroupPower = 0x03;
constexpr uint8_t kReadPower = 0x0C;
constexpr uint8_t kReadProcessorCode = 0x00;
constexpr uint8_t kReadPL1 = 0x01;
constexpr uint8_t kSetPL1 = 0x0D;
constexpr uint8_t kSetOdvp = 0x0F;
constexpr uint8_t kSetCharge = 0x10;
constexpr uint8_t kReadCharge = 0x11;
constexpr uint8_t kGroupKeyboard = 0x04;
constexpr uint8_t kSetMicLight = 0x0B;
constexpr uint8_t kMaxChargePercent = 100;

uint32_t ArgumentWord(const FirmwareCommand &in) {
  return uint32_t(in[2]) | uint32_t(in[3]) << 8 | uint32_t(in[4]) << 16 | uint32_t(in[5]) << 24;
}

const FirmwareFailure *FindFailure(const FirmwareState &fw, const FirmwareCommand &in) {
  for (const FirmwareFailure &f : fw.failures)
    if (f.group == in[0] && f.function == in[1] && (!f.argument || *f.argument == in[2])) return &f;
  return nullptr;
}

uint8_t ReadPower(FirmwareState &fw, const FirmwareCommand &in, std::vector<uint8_t> &reply) {
  switch (in[2]) {
  case kReadProcessorCode: reply[1] = fw.processor_code; return kFirmwareDone;
  case kReadPL1:
    reply[1] = fw.pl1_units;
    reply[2] = fw.pl1_hundredths;
    return kFirmwareDone;
  default: return kFirmwareBadArgument;
  }
}

uint8_t SetPL1(FirmwareState &fw, const FirmwareCommand &in) {
  uint32_t value = ArgumentWord(in);
  if (value < fw.pl1_min || value > fw.pl1_max || value > 0xFF) return kFirmwareBadArgument;
  fw.pl1_units = uint8_t(value);
  fw.pl1_hundredths = 0;
  return kFirmwareDone;
}

// Byte 2 selects the variable, byte 3 is its new value (0: the default).
uint8_t SetOdvp(FirmwareState &fw, const FirmwareCommand &in) {
  if (in[4] != 0 || in[5] != 0) return kFirmwareBadArgument;
  if (in[2] == kPowerSavingOdvp) {
    fw.power_saving_mode = in[3];
    return kFirmwareDone;
  }
  for (OdvpVariable &v : fw.odvp) {
    if (v.index != in[2]) continue;
    v.value = in[3] ? in[3] : v.default_value;
    return kFirmwareDone;
  }
  return kFirmwareBadArgument;
}

uint8_t SetCharge(FirmwareState &fw, const FirmwareCommand &in) {
  if (in[2] > kMaxChargePercent || in[3] > kMaxChargePercent) return kFirmwareBadArgument;
  fw.charge_setting = {in[2], in[3]};
  return kFirmwareDone;
}

uint8_t Reading(const FirmwareState &fw, const FirmwareCommand &in, std::vector<uint8_t> &reply) {
  auto it = fw.readings.find(in[2]);
  if (it == fw.readings.end()) return kFirmwareBadArgument;
  for (size_t i = 0; i < it->second.size() && i + 1 < reply.size(); ++i)
    reply[i + 1] = it->second[i];
  return kFirmwareDone;
}

uint8_t SetMicLight(FirmwareState &fw, const FirmwareCommand &in) {
  if (in[2] > 1) return kFirmwareBadArgument;
  fw.mic_light = in[2];
  return kFirmwareDone;
}

uint8_t Run(FirmwareState &fw, const FirmwareCommand &in, std::vector<uint8_t> &reply) {
  if (const FirmwareFailure *f = FindFailure(fw, in)) return f->status;
  if (in[0] == kGroupReading && in[1] == kReadReading) return Reading(fw, in, reply);
  if (in[0] == kGroupKeyboard && in[1] == kSetMicLight) return SetMicLight(fw, in);
  if (in[0] != kGroupPower) return kFirmwareUnknownCommand;
  switch (in[1]) {
  case kReadPower: return ReadPower(fw, in, reply);
  case kSetPL1: return SetPL1(fw, in);
  case kSetOdvp: return SetOdvp(fw, in);
  case kSetCharge: return SetCharge(fw, in);
  case kReadCharge:
    reply[1] = fw.charge_setting[0];
    reply[2] = fw.charge_setting[1];
    return kFirmwareDone;
  default: return kFirmwareUnknownCommand;
  }
}

// --- the WMI method ------------------------------------------------------------

constexpr const char *kMethodClass = "OemWMIMethod";
constexpr const char *kMethod = "OemWMIfun";
constexpr const char *kWordParam = "u64Input";
constexpr const char *kBytesParam = "u8Input";
constexpr const char *kReplyParam = "u8Output";

std::vector<json> MethodClassInstances() {
  return {json{{"InstanceName", g_firmware.instance}, {"Active", true}}};
}

// The method's input: the command word, or up to 64 bytes.
bool InputOf(const wmi::MethodCall &call, FirmwareCommand &in) {
  in.fill(0);
  if (g_firmware.input == FirmwareInput::U64) {
    auto it = call.in.find(kWordParam);
    std::optional<uint64_t> word = it == call.in.end() ? std::nullopt : it->second.as_uint();
    if (!word) return false;
    for (int i = 0; i < 8; ++i)
      in[i] = uint8_t(*word >> (8 * i));
    return true;
  }
  auto it = call.in.find(kBytesParam);
  std::optional<std::vector<uint8_t>> bytes =
      it == call.in.end() ? std::nullopt : it->second.as_bytes();
  if (!bytes) return false;
  std::copy_n(bytes->begin(), std::min(bytes->size(), in.size()), in.begin());
  return true;
}

wmi::MethodResult Call(const wmi::MethodCall &call) {
  FirmwareCommand in;
  if (!InputOf(call, in)) return {WBEM_E_INVALID_PARAMETER};
  return {WBEM_S_NO_ERROR, json{{kReplyParam, firmware_call(in)}}};
}

// The class and its method exist while the firmware is present, with the
// input parameter of the firmware's form.
void SyncProvider() {
  if (!g_firmware.present) {
    wmi::unregister_method(wmi::kWmiNamespace, kMethodClass, kMethod);
    wmi::unregister_dynamic_class(wmi::kWmiNamespace, kMethodClass);
    return;
  }
  wmi::register_dynamic_class({wmi::kWmiNamespace,
                               kMethodClass,
                               {{"InstanceName", "string"}, {"Active", "boolean"}},
                               {"InstanceName"},
                               MethodClassInstances});
  wmi::Param input = g_firmware.input == FirmwareInput::U64 ? wmi::Param{kWordParam, "uint64"}
                                                            : wmi::Param{kBytesParam, "uint8[]"};
  wmi::register_method(
      {wmi::kWmiNamespace, kMethodClass, kMethod, {input}, {{kReplyParam, "uint8[]"}}, false},
      Call);
}

// --- profile section -------------------------------------------------------

std::vector<uint8_t> Bytes(const json &v, const std::string &path) {
  std::vector<uint8_t> out;
  const json &list = profile_array(v, path);
  for (size_t i = 0; i < list.size(); ++i)
    out.push_back(profile_byte(list[i], profile_path(path, i)));
  return out;
}

// A reading's selector, the key of its entry: 0 to 255, decimal or 0x hex.
uint8_t Selector(const std::string &key, const std::string &path) {
  size_t used = 0;
  unsigned long n = 0;
  try {
    n = std::stoul(key, &used, 0);
  } catch (const std::exception &) {
    used = 0;
  }
  if (key.empty() || used != key.size() || !std::isdigit(uint8_t(key[0])) || n > 0xFF)
    throw ProfileError(path, "a selector must be a number from 0 to 255 (decimal or 0x hex)");
  return uint8_t(n);
}

class FirmwareSection : public Section {
public:
  const char *key() const override { return "firmware"; }
  void clear() override {
    g_firmware = FirmwareState{};
    SyncProvider();
  }

  void load(const json &v) override {
    ProfileObject p(v, key(),
                    {"present", "instance", "input", "reply_size", "processor_code", "pl1",
                     "power_saving_mode", "odvp", "charge_setting", "mic_light", "readings",
                     "fail"});
    FirmwareState fw;
    fw.present = p.boolean("present", true);
    fw.instance = p.text("instance", fw.instance);
    std::string input = p.text("input", "u64Input");
    if (input == "u64Input")
      fw.input = FirmwareInput::U64;
    else if (input == "u8Input")
      fw.input = FirmwareInput::U8;
    else
      throw ProfileError(p.path("input"), "must be \"u64Input\" or \"u8Input\"");
    fw.reply_size = p.integer<uint32_t>("reply_size", fw.reply_size, 1, 4096);
    fw.processor_code = p.integer<uint8_t>("processor_code", fw.processor_code);
    if (p.has("pl1"))
      LoadPL1(ProfileObject(p.at("pl1"), p.path("pl1"), {"units", "hundredths", "min", "max"}), fw);
    fw.power_saving_mode = p.integer<uint8_t>("power_saving_mode", fw.power_saving_mode);
    if (p.has("odvp")) {
      const json &list = profile_array(p.at("odvp"), p.path("odvp"));
      for (size_t i = 0; i < list.size(); ++i) {
        ProfileObject o(list[i], profile_path(p.path("odvp"), i), {"index", "value", "default"});
        fw.odvp.push_back({profile_byte(o.at("index"), o.path("index")),
                           o.integer<uint8_t>("value", 0), o.integer<uint8_t>("default", 0)});
      }
    }
    if (p.has("charge_setting")) {
      std::vector<uint8_t> c = Bytes(p.at("charge_setting"), p.path("charge_setting"));
      if (c.size() != 2 || c[0] > kMaxChargePercent || c[1] > kMaxChargePercent)
        throw ProfileError(p.path("charge_setting"), "must be two percentages");
      fw.charge_setting = {c[0], c[1]};
    }
    fw.mic_light = p.integer<uint8_t>("mic_light", 0) ? 1 : 0;
    if (p.has("readings")) {
      const json &readings = p.at("readings");
      const std::string path = p.path("readings");
      if (!readings.is_object()) throw ProfileError(path, "must be an object");
      for (auto it = readings.begin(); it != readings.end(); ++it) {
        if (it.key().starts_with("_")) continue;
        const std::string entry = profile_path(path, it.key());
        fw.readings[Selector(it.key(), entry)] = Bytes(*it, entry);
      }
    }
    if (p.has("fail")) {
      const json &list = profile_array(p.at("fail"), p.path("fail"));
      for (size_t i = 0; i < list.size(); ++i) {
        ProfileObject f(list[i], profile_path(p.path("fail"), i),
                        {"group", "function", "argument", "status"});
        FirmwareFailure failure{profile_byte(f.at("group"), f.path("group")),
                                profile_byte(f.at("function"), f.path("function")), std::nullopt,
                                f.integer<uint8_t>("status", 1)};
        if (f.has("argument"))
          failure.argument = profile_byte(f.at("argument"), f.path("argument"));
        fw.failures.push_back(failure);
      }
    }
    g_firmware = std::move(fw);
    SyncProvider();
  }

  json save() const override {
    const FirmwareState &fw = g_firmware;
    json v = {{"present", fw.present},
              {"instance", fw.instance},
              {"input", fw.input == FirmwareInput::U64 ? "u64Input" : "u8Input"},
              {"reply_size", fw.reply_size},
              {"processor_code", fw.processor_code},
              {"pl1",
               {{"units", fw.pl1_units},
                {"hundredths", fw.pl1_hundredths},
                {"min", fw.pl1_min},
                {"max", fw.pl1_max}}},
              {"power_saving_mode", fw.power_saving_mode},
              {"odvp", json::array()},
              {"charge_setting", {fw.charge_setting[0], fw.charge_setting[1]}},
              {"mic_light", fw.mic_light},
              {"readings", json::object()},
              {"fail", json::array()}};
    for (const OdvpVariable &o : fw.odvp)
      v["odvp"].push_back({{"index", o.index}, {"value", o.value}, {"default", o.default_value}});
    for (const auto &[selector, bytes] : fw.readings)
      v["readings"][std::to_string(selector)] = bytes;
    for (const FirmwareFailure &f : fw.failures) {
      json j = {{"group", f.group}, {"function", f.function}, {"status", f.status}};
      if (f.argument) j["argument"] = *f.argument;
      v["fail"].push_back(j);
    }
    return v;
  }

private:
  static void LoadPL1(const ProfileObject &p, FirmwareState &fw) {
    fw.pl1_units = p.integer<uint8_t>("units", 0);
    fw.pl1_hundredths = p.integer<uint8_t>("hundredths", 0, 0, 99);
    fw.pl1_min = p.integer<uint32_t>("min", fw.pl1_min);
    fw.pl1_max = p.integer<uint32_t>("max", fw.pl1_max);
    if (fw.pl1_min > fw.pl1_max) throw ProfileError(p.path("min"), "is above max");
  }
};

FirmwareSection g_firmware_section;
[[maybe_unused]] const bool g_firmware_registered = (register_section(&g_firmware_section), true);

} // namespace

FirmwareState &firmware() {
  ensure_loaded();
  return g_firmware;
}

std::vector<uint8_t> firmware_call(const FirmwareCommand &input) {
  FirmwareState &fw = firmware();
  std::lock_guard<std::mutex> g(g_command_lock);
  ++fw.commands;
  fw.received.push_back(input);
  if (fw.received.size() > kFirmwareLogLength) fw.received.pop_front();
  std::vector<uint8_t> reply(fw.reply_size, 0);
  uint8_t status = Run(fw, input, reply);
  reply[0] = status;
  if (status != kFirmwareDone) std::fill(reply.begin() + 1, reply.end(), 0);
  return reply;
}

} // namespace sim
