// hal_answers: asks the library every device type and information class and
// writes what it answered, one JSON object per line, for the round trip that
// holds the library on a captured machine profile (the native build, on the
// stand-in) against the DLL on the machine itself (the Windows build, under
// Wine). The same source builds on both.
//
//   hal_answers [FILE]      (standard output without FILE)
//
// Per type: HalInit's result and the list block it handed out; per context
// (none, HalInit's, each entry of its list, each entry HalOpenDevice opened)
// and class (from 0 to a few past the last class that answers, at least
// kFirstClasses),
// the query's result, the returned length and the bytes written into a
// buffer of kLength bytes filled with kFill (the bytes up to the returned
// length, or up to the last byte that is not kFill for a class that leaves
// the length unwritten). Queries only: nothing is set.
#include <hal/hal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr ULONG kLastType = HAL_DEVICE_TYPE_MAX + 1;
constexpr ULONG kFirstClasses = 24;
constexpr ULONG kClassesPastLast = 3;
constexpr ULONG kLength = 4096;
constexpr uint8_t kFill = 0x5C;
constexpr ULONG kNoLength = 0xA5A5A5A5u;
constexpr ULONG kLongestList = 1u << 20;

std::string Hex(const uint8_t *bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// The list block of a context: its Size bytes.
std::string ListBytes(PVOID context) {
  if (!context) return {};
  ULONG size = static_cast<PHAL_DEVICE_LIST>(context)->Size;
  if (size < sizeof(HAL_DEVICE_LIST) || size > kLongestList) size = sizeof(HAL_DEVICE_LIST);
  return Hex(static_cast<const uint8_t *>(context), size);
}

struct Answer {
  INT result = 0;
  ULONG returned = kNoLength;
  std::string bytes;
};

Answer Ask(ULONG type, PVOID context, ULONG information_class) {
  std::vector<uint8_t> buffer(kLength, kFill);
  Answer a;
  a.result =
      HalQueryInformation(type, context, information_class, buffer.data(), kLength, &a.returned);
  size_t written = 0;
  if (a.returned != kNoLength && a.returned <= kLength) {
    written = a.returned;
  } else {
    for (size_t i = 0; i < kLength; ++i)
      if (buffer[i] != kFill) written = i + 1;
  }
  a.bytes = Hex(buffer.data(), written);
  return a;
}

void Line(FILE *out, const std::string &text) { std::fprintf(out, "%s\n", text.c_str()); }

// Every class of the type asked with one context, named `where` in the rows.
void AnswerClasses(FILE *out, ULONG type, PVOID context, const std::string &where) {
  ULONG last = kFirstClasses - 1;
  for (ULONG c = 0; c <= last + kClassesPastLast; ++c) {
    Answer a = Ask(type, context, c);
    if (a.result) last = c > last ? c : last;
    std::string returned = a.returned == kNoLength ? "null" : std::to_string(a.returned);
    Line(out, "{\"type\": " + std::to_string(type) + ", \"context\": \"" + where +
                  "\", \"class\": " + std::to_string(c) +
                  ", \"result\": " + std::to_string(a.result) + ", \"returned\": " + returned +
                  ", \"bytes\": \"" + a.bytes + "\"}");
  }
}

// The entries of a list block: after its header (16 bytes for the WiFi
// list, which holds a handle, 8 for every other), of equal size.
std::vector<PVOID> Entries(ULONG type, PVOID context) {
  std::vector<PVOID> entries;
  if (!context) return entries;
  const auto *list = static_cast<const HAL_DEVICE_LIST *>(context);
  const ULONG header = type == HAL_DEVICE_WIFI ? 16 : sizeof(HAL_DEVICE_LIST);
  if (list->Count == 0 || list->Size > kLongestList || list->Size <= header) return entries;
  const ULONG size = (list->Size - header) / list->Count;
  if (size == 0) return entries;
  for (ULONG i = 0; i < list->Count; ++i)
    entries.push_back(static_cast<uint8_t *>(context) + header + size_t(i) * size);
  return entries;
}

// A type asked without a context, with HalInit's context, with each entry of
// its list, and with each entry that HalOpenDevice opens.
void AnswerType(FILE *out, ULONG type) {
  AnswerClasses(out, type, nullptr, "none");
  PVOID context = nullptr;
  INT init = HalInit(type, &context);
  if (!init) context = nullptr;
  Line(out, "{\"type\": " + std::to_string(type) + ", \"init\": " + std::to_string(init) +
                ", \"list\": \"" + ListBytes(context) + "\"}");
  if (!context) return;
  AnswerClasses(out, type, context, "list");
  std::vector<PVOID> entries = Entries(type, context);
  for (size_t i = 0; i < entries.size(); ++i)
    AnswerClasses(out, type, entries[i], "entry " + std::to_string(i));
  for (size_t i = 0; i < entries.size(); ++i) {
    INT opened = HalOpenDevice(INT(type), entries[i]);
    Line(out, "{\"type\": " + std::to_string(type) + ", \"context\": \"open " + std::to_string(i) +
                  "\", \"opened\": " + std::to_string(opened) + "}");
    if (!opened) continue;
    AnswerClasses(out, type, entries[i], "open " + std::to_string(i));
    HalCloseDevice(INT(type), entries[i]);
  }
  HalCloseDevice(INT(type), context);
  std::free(context);
}

} // namespace

int main(int argc, char **argv) {
  FILE *out = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "hal_answers: cannot write %s\n", argv[1]);
    return 1;
  }
  for (ULONG type = 0; type <= kLastType; ++type)
    AnswerType(out, type);
  return std::fclose(out) == 0 ? 0 : 1;
}
