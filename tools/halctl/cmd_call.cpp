// halctl call: calls one HAL entry point raw and prints what it answered,
// for scripting and debugging.
//
//   halctl call query --type wifi --class 0 --length 12
//   halctl call set --type 1 --class 0 --hex 01000000
//   halctl call init --type 4
//   halctl call control --type sgx --operation 0 --hex 00112233 --length 64
//   halctl call query --type 17 --length 16 --null-returned
//
// Before the call the type is prepared with HalInit and its context block
// passed on (for the disk calls, entry --entry of the disk list); afterwards
// the block's handles are closed and the block freed. --no-init passes a null
// context instead. The exit code is 0 when the entry point returned non-zero,
// 1 when it returned 0 (or HalInit failed), 2 for bad usage.
#include "command.h"

#include <hal/hal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halctl::call {
namespace {

using Bytes = std::vector<uint8_t>;

// The values as given; Run reads them strictly before any call.
struct CallArgs {
  std::string entry_point;
  std::string type;
  std::string information_class = "0";
  std::optional<std::string> length;
  std::optional<std::string> hex;
  std::string fill = "00";
  bool no_init = false;
  bool null_buffer = false;
  bool null_returned = false;
  std::string entry = "0";
  std::optional<std::string> position;
  std::string operation = "0";
  std::string selector = "0";
};

// No caller buffer of halctl's is larger than this.
constexpr uint64_t kMaxLength = uint64_t(1) << 20;

// The numbers of the command line, read strictly.
struct CallValues {
  uint32_t information_class = 0;
  std::optional<uint32_t> length;
  uint32_t entry = 0;
  std::optional<int64_t> position;
  uint32_t operation = 0;
  uint32_t selector = 0;
};

CallValues ReadValues(const CallArgs &a) {
  CallValues v;
  v.information_class = uint32_t(parse_unsigned(a.information_class, "--class", 0, UINT32_MAX));
  if (a.length) v.length = uint32_t(parse_unsigned(*a.length, "--length (bytes)", 0, kMaxLength));
  v.entry = uint32_t(parse_unsigned(a.entry, "--entry", 0, UINT32_MAX));
  if (a.position) v.position = parse_signed(*a.position, "--position", INT64_MIN, INT64_MAX);
  v.operation = uint32_t(parse_unsigned(a.operation, "--operation", 0, UINT32_MAX));
  v.selector = uint32_t(parse_unsigned(a.selector, "--selector", 0, UINT32_MAX));
  return v;
}

CallArgs &args() {
  static CallArgs a;
  return a;
}

struct TypeName {
  const char *name;
  int64_t value;
};

constexpr TypeName kTypeNames[] = {
    {"cpu", HAL_DEVICE_CPU},
    {"wifi", HAL_DEVICE_WIFI},
    {"mainboard", HAL_DEVICE_MAINBOARD},
    {"audio", HAL_DEVICE_AUDIO},
    {"gpu", HAL_DEVICE_GPU},
    {"disk", HAL_DEVICE_DISK},
    {"battery", HAL_DEVICE_BATTERY},
    {"memory", HAL_DEVICE_MEMORY},
    {"netadapter", HAL_DEVICE_NETADAPTER},
    {"sgx", HAL_DEVICE_SGX},
    {"display", HAL_DEVICE_DISPLAY},
    {"devicedriver", HAL_DEVICE_DEVICEDRIVER},
};

// A device type by name or number: a whole number read as every other one
// (decimal digits, no 0x), negative allowed for the entry points that take a
// signed type.
int64_t ParseType(const std::string &text) {
  for (const TypeName &t : kTypeNames)
    if (text == t.name) return t.value;
  return parse_signed(text, "--type (a type name or a 32-bit number)", INT32_MIN, UINT32_MAX);
}

std::string HexOf(const uint8_t *data, size_t size, bool grouped) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (grouped && i && i % 4 == 0) out.push_back(' ');
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xF]);
  }
  return out;
}

// A byte string as output, grouped in 4-byte words.
json HexValue(const Bytes &bytes) { return HexOf(bytes.data(), bytes.size(), true); }

// The context block of one HalInit, released as its type requires.
class Context {
public:
  Context(int64_t type, bool init) : type_(type) {
    if (!init) return;
    init_result_ = HalInit(ULONG(type), &block_);
    if (!init_result_) block_ = nullptr;
  }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  ~Context() {
    if (opened_entry_) HalCloseDevice(HAL_DEVICE_DISK, opened_entry_);
    if (!block_) return;
    if (!closed_ && (type_ == HAL_DEVICE_WIFI || type_ == HAL_DEVICE_AUDIO))
      HalCloseDevice(INT(type_), type_ == HAL_DEVICE_WIFI ? block_ : nullptr);
    free(block_);
  }

  std::optional<INT> init_result() const { return init_result_; }
  PVOID block() const { return block_; }
  void mark_closed() { closed_ = true; }

  // Entry `index` of a disk list: 16-byte entries after the 8-byte header.
  PVOID DiskEntry(uint32_t index) const {
    if (!block_ || type_ != HAL_DEVICE_DISK) return block_;
    auto *list = static_cast<PHAL_DEVICE_LIST>(block_);
    if (index >= list->Count) return nullptr;
    return static_cast<BYTE *>(block_) + 8 + 16 * size_t(index);
  }
  // The disk entry is open until the context goes.
  void opened(PVOID entry) { opened_entry_ = entry; }

  Facts Describe() const {
    if (!block_) return Facts();
    // A list starts with its size; the display context is one 16-byte block.
    ULONG size = 16;
    if (type_ != HAL_DEVICE_DISPLAY) std::memcpy(&size, block_, sizeof(size));
    if (size < sizeof(HAL_DEVICE_LIST) || size > (1u << 20)) size = 16;
    auto *p = static_cast<const uint8_t *>(block_);
    return Facts()
        .add("size", "size", size, Unit::kBytes)
        .add("bytes", "bytes", HexValue(Bytes(p, p + size)));
  }

private:
  int64_t type_;
  std::optional<INT> init_result_;
  PVOID block_ = nullptr;
  PVOID opened_entry_ = nullptr;
  bool closed_ = false;
};

const char *EntryPointName(const std::string &ep) {
  static const std::pair<const char *, const char *> kNames[] = {
      {"init", "HalInit"},         {"query", "HalQueryInformation"}, {"set", "HalSetInformation"},
      {"close", "HalCloseDevice"}, {"open", "HalOpenDevice"},        {"read", "HalRead"},
      {"write", "HalWrite"},       {"control", "HalControl"},        {"callback", "HalSetCallback"},
  };
  for (auto &[verb, name] : kNames)
    if (ep == verb) return name;
  return "?";
}

// The caller buffer: the --hex bytes, or --length bytes of the --fill byte.
Bytes MakeBuffer(const CallArgs &a, const CallValues &v) {
  Bytes fill = parse_hex_bytes(a.fill, "--fill");
  if (fill.size() != 1) throw UsageError("--fill: give one byte in hex digits, e.g. ff");
  if (a.hex) {
    Bytes bytes = parse_hex_bytes(*a.hex, "--hex");
    if (bytes.size() > kMaxLength)
      throw UsageError("--hex: at most " + std::to_string(kMaxLength) + " bytes");
    return bytes;
  }
  return Bytes(v.length.value_or(0), fill[0]);
}

int Run(const Options &) {
  const CallArgs &a = args();
  const int64_t type = ParseType(a.type);
  const CallValues v = ReadValues(a);
  const std::string &ep = a.entry_point;
  const bool buffer_call = ep == "query" || ep == "set" || ep == "read" || ep == "write";
  if (a.hex && a.length && ep != "control")
    return usage_error("call: give --length or --hex, not both");
  if ((ep == "query" || ep == "read") && !a.length)
    return usage_error("call " + ep + ": needs --length");
  if ((ep == "set" || ep == "write") && !a.length && !a.hex)
    return usage_error("call " + ep + ": needs --hex or --length");
  if (ep == "control" && (!a.hex || !a.length))
    return usage_error("call control: needs --hex (input) and --length (output)");
  Bytes buffer = MakeBuffer(a, v);
  // Control: the input is the --hex bytes, the output --length bytes of --fill.
  Bytes output;
  if (ep == "control") output.assign(*v.length, parse_hex_bytes(a.fill, "--fill")[0]);

  Facts out;
  out.add("entry_point", "entry point", EntryPointName(ep)).add("type", "type", type);
  // A type that HalInit does not prepare is called with a null context: the
  // entry point's own answer is what the call shows.
  Context context(type, ep == "init" || !a.no_init);
  if (ep != "init" && context.init_result()) out.add("init", "HalInit", *context.init_result());

  PVOID data = a.null_buffer ? nullptr : buffer.data();
  const ULONG length = ULONG(buffer.size());
  ULONG returned = 0;
  PULONG returned_ptr = a.null_returned ? nullptr : &returned;
  LARGE_INTEGER position = {};
  if (v.position) position.QuadPart = *v.position;
  PLARGE_INTEGER position_ptr = v.position ? &position : nullptr;
  PVOID entry = context.DiskEntry(v.entry);
  if (type == HAL_DEVICE_DISK && context.block() && !entry)
    return usage_error("call: the disk list has no entry " + std::to_string(v.entry));

  INT result = 0;
  if (ep == "init") {
    result = context.init_result().value_or(0);
    out.add("result", "result", result).add("context", "context", context.Describe());
  } else if (ep == "query" || ep == "set") {
    out.add("class", "class", v.information_class);
    result = ep == "query" ? HalQueryInformation(ULONG(type), context.block(), v.information_class,
                                                 data, length, returned_ptr)
                           : HalSetInformation(INT(type), context.block(), v.information_class,
                                               data, length, returned_ptr);
  } else if (ep == "close") {
    result = HalCloseDevice(INT(type), entry);
    context.mark_closed();
  } else if (ep == "open") {
    result = HalOpenDevice(INT(type), entry);
    if (result && entry) context.opened(entry);
  } else if (ep == "read" || ep == "write") {
    // The disk entry is opened first, as a caller would.
    if (type == HAL_DEVICE_DISK && entry && !a.no_init) {
      INT opened = HalOpenDevice(HAL_DEVICE_DISK, entry);
      out.add("open", "HalOpenDevice", opened);
      if (opened) context.opened(entry);
    }
    result = ep == "read" ? HalRead(ULONG(type), entry, position_ptr, data, length, returned_ptr)
                          : HalWrite(ULONG(type), entry, position_ptr, data, length, returned_ptr);
  } else if (ep == "control") {
    out.add("operation", "operation", v.operation);
    result =
        HalControl(ULONG(type), context.block(), v.operation, data, length,
                   output.empty() ? nullptr : output.data(), ULONG(output.size()), returned_ptr);
  } else if (ep == "callback") {
    out.add("selector", "selector", v.selector);
    // No callback object: the call shows the entry point's own answer.
    result = HalSetCallback(INT(type), v.selector, nullptr);
  } else {
    return usage_error("call: unknown entry point " + ep);
  }

  if (ep != "init") out.add("result", "result", result);
  if (buffer_call || ep == "control") {
    out.add("returned", "returned length", a.null_returned ? json(nullptr) : json(returned),
            Unit::kBytes);
    if (!a.null_buffer) out.add("buffer", "buffer", HexValue(buffer));
    if (ep == "control") out.add("output", "output", HexValue(output));
  }
  if (!result) return report(out, kFailed, std::string(EntryPointName(ep)) + " returned 0");
  return report(out);
}

// The help of --type: every type name (the shell completions offer them).
std::string TypeHelp() {
  std::string names;
  for (const TypeName &t : kTypeNames)
    names += (names.empty() ? "" : ", ") + std::string(t.name);
  return "device type: a number or a name (" + names + ")";
}

Registration reg(Command{
    "call",
    [](CLI::App &app) {
      CallArgs &a = args();
      CLI::App *sub =
          app.add_subcommand("call", "call one HAL entry point raw and print its answer");
      sub->add_option("entry_point", a.entry_point,
                      "init, query, set, close, open, read, write, control or callback")
          ->required()
          ->check(CLI::IsMember(
              {"init", "query", "set", "close", "open", "read", "write", "control", "callback"}));
      sub->add_option("--type", a.type, TypeHelp())->required();
      sub->add_option("--class", a.information_class, "information class (default 0)");
      sub->add_option("--length", a.length,
                      "buffer length in bytes, 0 to 1048576 (control: the output length)");
      sub->add_option("--hex", a.hex, "the buffer's bytes in hex (control: the input)");
      sub->add_option("--fill", a.fill, "byte that fills a --length buffer, in hex (default 00)");
      sub->add_option("--entry", a.entry, "disk calls: the entry of the disk list (default 0)");
      sub->add_option("--position", a.position, "read and write: the byte position");
      sub->add_option("--operation", a.operation, "control: the operation (default 0)");
      sub->add_option("--selector", a.selector, "callback: the endpoint selector (default 0)");
      sub->add_flag("--no-init", a.no_init, "pass a null context instead of running HalInit");
      sub->add_flag("--null-buffer", a.null_buffer, "pass a null buffer");
      sub->add_flag("--null-returned", a.null_returned, "pass a null returned-length pointer");
      return sub;
    },
    Run});

} // namespace
} // namespace halctl::call
