// The Microsoft C run-time pieces that glibc lacks: bounded printf with the
// CRT's format rules for narrow and UTF-16 text, and the secure wide string
// functions.
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

// What one conversion asks for, after its flags, width, precision and length
// modifier have been read.
enum class Length { None, Char, Short, Long32, Long64, Size, IntMax, LongDouble };

struct FormatItem {
  std::string flags; // any of "-+ #0"
  int width = 0;
  int precision = -1; // -1: none given
  Length length = Length::None;
  bool narrow = false; // h: the argument is narrow text (s, c)
  bool wide = false;   // l or w: the argument is wide text (s, c)
  char conversion = 0;
  bool left() const { return flags.find('-') != std::string::npos; }
};

// Narrow text in the "C" locale: one byte per code unit up to 0xFF.
bool narrow_unit(char16_t unit, char &out) {
  if (unit > 0xFF) return false;
  out = static_cast<char>(unit);
  return true;
}

template <class Ch> class Formatter {
public:
  using String = std::basic_string<Ch>;

  // Formats `format` completely; false on an invalid format or an argument
  // that cannot be written (errno tells which).
  bool run(const Ch *format, va_list args) {
    va_copy(args_, args);
    bool ok = format_all(format);
    va_end(args_);
    return ok;
  }
  const String &text() const { return out_; }

private:
  bool format_all(const Ch *p) {
    while (*p) {
      if (*p != Ch('%')) {
        out_.push_back(*p++);
        continue;
      }
      ++p;
      if (*p == Ch('%')) {
        out_.push_back(*p++);
        continue;
      }
      FormatItem item;
      if (!parse(p, item)) return fail(EINVAL);
      if (!convert(item)) return false;
    }
    return true;
  }

  static bool fail(int code) {
    errno = code;
    return false;
  }

  static bool is_digit(Ch c) { return c >= Ch('0') && c <= Ch('9'); }

  int read_number(const Ch *&p) {
    long value = 0;
    while (is_digit(*p)) {
      if (value < 100000000) value = value * 10 + (*p - Ch('0'));
      ++p;
    }
    return int(value);
  }

  bool parse(const Ch *&p, FormatItem &item) {
    for (;; ++p) {
      Ch c = *p;
      if (c != Ch('-') && c != Ch('+') && c != Ch(' ') && c != Ch('#') && c != Ch('0')) break;
      item.flags.push_back(char(c));
    }
    if (*p == Ch('*')) {
      ++p;
      item.width = va_arg(args_, int);
      if (item.width < 0) {
        item.flags.push_back('-');
        item.width = item.width == INT32_MIN ? INT32_MAX : -item.width;
      }
    } else {
      item.width = read_number(p);
    }
    if (*p == Ch('.')) {
      ++p;
      if (*p == Ch('*')) {
        ++p;
        item.precision = va_arg(args_, int);
        if (item.precision < 0) item.precision = -1;
      } else {
        item.precision = read_number(p);
      }
    }
    if (!parse_length(p, item)) return false;
    Ch c = *p;
    if (c == 0) return false;
    ++p;
    if (c > 0x7F) return false;
    item.conversion = char(c);
    return true;
  }

  bool parse_length(const Ch *&p, FormatItem &item) {
    auto at = [&](const char *s) {
      for (size_t i = 0; s[i]; ++i)
        if (p[i] != Ch(s[i])) return false;
      return true;
    };
    if (at("hh")) {
      p += 2;
      item.length = Length::Char;
      item.narrow = true;
    } else if (at("h")) {
      p += 1;
      item.length = Length::Short;
      item.narrow = true;
    } else if (at("ll")) {
      p += 2;
      item.length = Length::Long64;
    } else if (at("l") || at("w")) {
      p += 1;
      item.length = Length::Long32;
      item.wide = true;
    } else if (at("I64")) {
      p += 3;
      item.length = Length::Long64;
    } else if (at("I32")) {
      p += 3;
      item.length = Length::Long32;
    } else if (at("I") || at("z") || at("t")) {
      p += 1;
      item.length = Length::Size;
    } else if (at("j")) {
      p += 1;
      item.length = Length::IntMax;
    } else if (at("L")) {
      p += 1;
      item.length = Length::LongDouble;
    }
    return true;
  }

  bool convert(const FormatItem &item) {
    switch (item.conversion) {
    case 'd':
    case 'i': return signed_number(item);
    case 'u':
    case 'x':
    case 'X':
    case 'o': return unsigned_number(item);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return floating(item);
    case 'p': return pointer(item);
    case 'c': return character(item, false);
    case 'C': return character(item, true);
    case 's': return string(item, false);
    case 'S': return string(item, true);
    default: return fail(EINVAL); // %n is disabled in the CRT, and so is anything unknown
    }
  }

  // Which width of text an argument has: in the narrow functions plain %s is
  // narrow and %S wide; in the wide functions it is the other way round.
  bool argument_is_wide(const FormatItem &item, bool swapped) const {
    if (item.narrow) return false;
    if (item.wide) return true;
    bool plain_wide = sizeof(Ch) == sizeof(char16_t);
    return swapped ? !plain_wide : plain_wide;
  }

  // The glibc printf format for a number: the flags, width and precision
  // given, then the length modifier and conversion.
  static std::string c_format(std::string_view flags, int width, int precision, const char *length,
                              char conversion) {
    std::string s(1, '%');
    s.append(flags);
    if (width > 0) s.append(std::to_string(width));
    if (precision >= 0) s.append(1, '.').append(std::to_string(precision));
    s.append(length);
    s.push_back(conversion);
    return s;
  }
  static std::string c_format(const FormatItem &item, const char *length) {
    return c_format(item.flags, item.width, item.precision, length, item.conversion);
  }

  void append_ascii(const std::string &s) {
    for (char c : s)
      out_.push_back(Ch(static_cast<unsigned char>(c)));
  }

  template <class T> void append_c(const std::string &format, T value) {
    int n = std::snprintf(nullptr, 0, format.c_str(), value);
    if (n <= 0) return;
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), format.c_str(), value);
    s.resize(size_t(n));
    append_ascii(s);
  }

  // An integer argument of the size the length modifier names, widened to
  // `Wide` (long long or unsigned long long) with its signedness.
  template <class Wide> Wide integer_argument(Length length) {
    constexpr bool is_signed = std::is_signed_v<Wide>;
    using Char = std::conditional_t<is_signed, signed char, unsigned char>;
    using Short = std::conditional_t<is_signed, short, unsigned short>;
    using Int = std::conditional_t<is_signed, int, unsigned>;
    using Size = std::conditional_t<is_signed, intptr_t, size_t>;
    using Max = std::conditional_t<is_signed, intmax_t, uintmax_t>;
    switch (length) {
    case Length::Char: return static_cast<Char>(va_arg(args_, Int));
    case Length::Short: return static_cast<Short>(va_arg(args_, Int));
    case Length::Long64: return va_arg(args_, Wide);
    case Length::Size: return va_arg(args_, Size);
    case Length::IntMax: return va_arg(args_, Max);
    default: return va_arg(args_, Int); // int, and `long`, which is 32 bits
    }
  }

  bool signed_number(const FormatItem &item) {
    append_c(c_format(item, "ll"), integer_argument<long long>(item.length));
    return true;
  }

  bool unsigned_number(const FormatItem &item) {
    append_c(c_format(item, "ll"), integer_argument<unsigned long long>(item.length));
    return true;
  }

  bool floating(const FormatItem &item) {
    if (item.length == Length::LongDouble) {
      append_c(c_format(item, "L"), va_arg(args_, long double));
    } else {
      append_c(c_format(item, ""), va_arg(args_, double));
    }
    return true;
  }

  // The CRT writes a pointer as all its hexadecimal digits in capitals.
  bool pointer(const FormatItem &item) {
    auto value = reinterpret_cast<uintptr_t>(va_arg(args_, void *));
    std::string_view flags = item.left() ? "-" : "";
    append_c(c_format(flags, item.width, int(sizeof(void *) * 2), "ll", 'X'),
             static_cast<unsigned long long>(value));
    return true;
  }

  void pad(size_t used, const FormatItem &item) {
    if (item.width > 0 && size_t(item.width) > used)
      out_.append(size_t(item.width) - used, Ch(' '));
  }

  template <class Piece> void padded(const Piece &piece, const FormatItem &item) {
    if (!item.left()) pad(piece.size(), item);
    out_.append(piece);
    if (item.left()) pad(piece.size(), item);
  }

  // One unit of the other width, converted to ours.
  bool from_unit(char16_t unit, String &piece) {
    if constexpr (sizeof(Ch) == sizeof(char16_t)) {
      piece.push_back(Ch(unit));
    } else {
      char c;
      if (!narrow_unit(unit, c)) return fail(EILSEQ);
      piece.push_back(c);
    }
    return true;
  }

  bool character(const FormatItem &item, bool swapped) {
    unsigned value = va_arg(args_, unsigned);
    String piece;
    if (argument_is_wide(item, swapped)) {
      if (!from_unit(static_cast<char16_t>(value), piece)) return false;
    } else {
      piece.push_back(Ch(static_cast<unsigned char>(value)));
    }
    padded(piece, item);
    return true;
  }

  bool string(const FormatItem &item, bool swapped) {
    const void *arg = va_arg(args_, const void *);
    size_t limit = item.precision >= 0 ? size_t(item.precision) : SIZE_MAX;
    String piece;
    if (argument_is_wide(item, swapped)) {
      const char16_t *s = arg ? static_cast<const char16_t *>(arg) : u"(null)";
      for (size_t i = 0; s[i] && piece.size() < limit; ++i)
        if (!from_unit(s[i], piece)) return false;
    } else {
      const char *s = arg ? static_cast<const char *>(arg) : "(null)";
      for (size_t i = 0; s[i] && piece.size() < limit; ++i)
        piece.push_back(Ch(static_cast<unsigned char>(s[i])));
    }
    padded(piece, item);
    return true;
  }

  va_list args_;
  String out_;
};

template <class Ch> void terminate_empty(Ch *buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = 0;
}

// The shared rules of _vsnprintf_s and _vsnwprintf_s: at most `count`
// characters (or as many as fit, for _TRUNCATE) and always a terminator;
// -1 on truncation; an empty string and ERANGE when the text does not fit
// and truncation was not allowed.
template <class Ch>
int bounded_print(Ch *buffer, size_t size, size_t count, const Ch *format, va_list args) {
  if (!buffer || size == 0 || !format || count == 0) {
    terminate_empty(buffer, size);
    errno = EINVAL;
    return -1;
  }
  Formatter<Ch> formatter;
  if (!formatter.run(format, args)) {
    buffer[0] = 0;
    return -1;
  }
  const auto &text = formatter.text();
  size_t limit = count == _TRUNCATE || count >= size ? size - 1 : count;
  if (text.size() <= limit) {
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return int(text.size());
  }
  if (count != _TRUNCATE && count >= size) {
    buffer[0] = 0;
    errno = ERANGE;
    return -1;
  }
  text.copy(buffer, limit);
  buffer[limit] = 0;
  return -1;
}

// vswprintf_s: _vsnwprintf_s with a count of the whole buffer, which gives
// the whole text or an empty string and ERANGE.
int whole_print(char16_t *buffer, size_t size, const char16_t *format, va_list args) {
  return bounded_print(buffer, size, size, format, args);
}

char16_t fold_ascii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }
char16_t same(char16_t c) { return c; }

// Compares at most `count` code units as `key` maps them: -1, 0 or 1.
int compare_units(const WCHAR *a, const WCHAR *b, size_t count, char16_t (*key)(char16_t)) {
  for (size_t i = 0; i < count; ++i) {
    int d = int(key(a[i])) - int(key(b[i]));
    if (d != 0 || a[i] == 0) return d < 0 ? -1 : d > 0 ? 1 : 0;
  }
  return 0;
}

// The failure of a secure string call: an empty destination and `code`.
errno_t fail_empty(WCHAR *dest, errno_t code) {
  dest[0] = 0;
  return errno = code;
}

void copy_units(WCHAR *dest, const WCHAR *src, size_t count) {
  for (size_t i = 0; i < count; ++i)
    dest[i] = src[i];
}

} // namespace

extern "C" int vsnprintf_s(char *buffer, size_t sizeOfBuffer, size_t count, const char *format,
                           va_list args) {
  return bounded_print(buffer, sizeOfBuffer, count, format, args);
}

extern "C" int _vsnprintf_s(char *buffer, size_t sizeOfBuffer, size_t count, const char *format,
                            va_list args) {
  return bounded_print(buffer, sizeOfBuffer, count, format, args);
}

extern "C" int _snprintf_s(char *buffer, size_t sizeOfBuffer, size_t count, const char *format,
                           ...) {
  va_list args;
  va_start(args, format);
  int result = bounded_print(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

extern "C" int _vsnwprintf_s(WCHAR *buffer, size_t sizeOfBuffer, size_t count, const WCHAR *format,
                             va_list args) {
  return bounded_print(buffer, sizeOfBuffer, count, format, args);
}

extern "C" int _snwprintf_s(WCHAR *buffer, size_t sizeOfBuffer, size_t count, const WCHAR *format,
                            ...) {
  va_list args;
  va_start(args, format);
  int result = bounded_print(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

extern "C" int vswprintf_s(WCHAR *buffer, size_t sizeOfBuffer, const WCHAR *format, va_list args) {
  return whole_print(buffer, sizeOfBuffer, format, args);
}

extern "C" int swprintf_s(WCHAR *buffer, size_t sizeOfBuffer, const WCHAR *format, ...) {
  va_list args;
  va_start(args, format);
  int result = whole_print(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return result;
}

extern "C" errno_t wcscpy_s(WCHAR *dest, size_t sizeOfDest, const WCHAR *src) {
  if (!dest || sizeOfDest == 0) return errno = EINVAL;
  if (!src) return fail_empty(dest, EINVAL);
  size_t length = wcslen(src);
  if (length >= sizeOfDest) return fail_empty(dest, ERANGE);
  copy_units(dest, src, length + 1);
  return 0;
}

extern "C" errno_t wcscat_s(WCHAR *dest, size_t sizeOfDest, const WCHAR *src) {
  if (!dest || sizeOfDest == 0) return errno = EINVAL;
  if (!src) return fail_empty(dest, EINVAL);
  size_t used = wcsnlen(dest, sizeOfDest);
  if (used == sizeOfDest) return fail_empty(dest, EINVAL); // not terminated within its size
  size_t length = wcslen(src);
  if (length >= sizeOfDest - used) return fail_empty(dest, ERANGE);
  copy_units(dest + used, src, length + 1);
  return 0;
}

extern "C" errno_t wcsncpy_s(WCHAR *dest, size_t sizeOfDest, const WCHAR *src, size_t count) {
  if (!dest && sizeOfDest == 0 && count == 0) return 0;
  if (!dest || sizeOfDest == 0) return errno = EINVAL;
  if (count == 0) {
    dest[0] = 0;
    return 0;
  }
  if (!src) return fail_empty(dest, EINVAL);
  size_t length = wcsnlen(src, count);
  errno_t result = 0;
  if (length >= sizeOfDest) {
    if (count != _TRUNCATE) return fail_empty(dest, ERANGE);
    length = sizeOfDest - 1;
    result = STRUNCATE;
  }
  copy_units(dest, src, length);
  dest[length] = 0;
  return result;
}

extern "C" int _wcsicmp(const WCHAR *a, const WCHAR *b) { return _wcsnicmp(a, b, SIZE_MAX); }

extern "C" int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t count) {
  if (count == 0) return 0;
  if (!a || !b) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  return compare_units(a, b, count, fold_ascii);
}

size_t wcslen(const WCHAR *text) {
  size_t n = 0;
  while (text[n])
    ++n;
  return n;
}

size_t wcsnlen(const WCHAR *text, size_t maxCount) {
  size_t n = 0;
  while (n < maxCount && text[n])
    ++n;
  return n;
}

int wcscmp(const WCHAR *a, const WCHAR *b) { return compare_units(a, b, SIZE_MAX, same); }

int wcsncmp(const WCHAR *a, const WCHAR *b, size_t count) {
  return compare_units(a, b, count, same);
}

const WCHAR *wcschr(const WCHAR *text, WCHAR c) {
  for (;; ++text) {
    if (*text == c) return text;
    if (*text == 0) return nullptr;
  }
}

WCHAR *wcschr(WCHAR *text, WCHAR c) {
  return const_cast<WCHAR *>(wcschr(static_cast<const WCHAR *>(text), c));
}

const WCHAR *wcsstr(const WCHAR *text, const WCHAR *find) {
  size_t n = wcslen(find);
  if (n == 0) return text;
  for (; *text; ++text)
    if (wcsncmp(text, find, n) == 0) return text;
  return nullptr;
}

WCHAR *wcsstr(WCHAR *text, const WCHAR *find) {
  return const_cast<WCHAR *>(wcsstr(static_cast<const WCHAR *>(text), find));
}
