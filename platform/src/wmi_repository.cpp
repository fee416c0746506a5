// The WMI repository of the simulated machine: CIM types and values, object
// paths, the "wmi" section of the machine profile (namespaces, classes,
// static instances) and the providers that other platform areas register
// (method providers and dynamic classes), which outlive profile reloads.
#include "wmi_repository.h"

#include <sim/machine.h>
#include <sim/text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace sim::wmi {

// ---- Names ------------------------------------------------------------------

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Folds ASCII letters only, and compares bytes as unsigned, so UTF-8 bytes above 0x7F sort after
// every ASCII character. When one name is a prefix of the other, the shorter sorts first. Two
// names for which neither is less are the ones same_name() accepts, so map lookups and direct
// comparisons agree: "root" finds "ROOT".
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return (unsigned char)x < (unsigned char)y;
  }
  return a.size() < b.size();
}

bool same_name(std::string_view a, std::string_view b) {
  // Comparing lengths first keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// ---- Types ------------------------------------------------------------------

namespace {

// Pairs a type's spelling with its CIMTYPE number; the array flag is never part of base.
struct TypeName {
  const char *name;
  int32_t base;
};

// Read in both directions: by number in name() and from_cimtype(), by spelling in parse(). A type
// missing here cannot be declared in a profile or by a provider.
constexpr TypeName kTypeNames[] = {
    {"sint8", 16},   {"uint8", 17},  {"sint16", 2},     {"uint16", 18},     {"sint32", 3},
    {"uint32", 19},  {"sint64", 20}, {"uint64", 21},    {"real32", 4},      {"real64", 5},
    {"boolean", 11}, {"string", 8},  {"datetime", 101}, {"reference", 102}, {"char16", 103},
};

} // namespace

// The inverse of parse(): base 17 with array set gives "uint8[]". A base outside the table gives
// "?", which parse() rejects.
std::string Type::name() const {
  for (const auto &t : kTypeNames)
    if (t.base == base) return std::string(t.name) + (array ? "[]" : "");
  return "?";
}

Type Type::parse(std::string_view name) {
  Type t;
  // The length must exceed 2, so a bare "[]" is not taken for an array of nothing; it stays whole
  // and fails the table search. "uint8[]" is cut to "uint8" and yields base 17 with array set.
  t.array = name.size() > 2 && name.substr(name.size() - 2) == "[]";
  if (t.array) name.remove_suffix(2);
  for (const auto &entry : kTypeNames) {
    if (same_name(name, entry.name)) {
      t.base = entry.base;
      return t;
    }
  }
  throw std::invalid_argument("\"" + std::string(name) + "\" is not a CIM type");
}

// Splits the array flag 0x2000 from the number: 0x2011 becomes base 17 with array set, that is
// uint8[]. Any other extra flag stays in base, matches no entry and gives nullopt.
std::optional<Type> Type::from_cimtype(int32_t cimtype) {
  Type t;
  t.array = (cimtype & 0x2000) != 0;
  t.base = cimtype & ~0x2000;
  for (const auto &entry : kTypeNames)
    if (entry.base == t.base) return t;
  return std::nullopt;
}

// ---- Values -----------------------------------------------------------------

namespace detail {

// char16 (103) counts as an integer: it is held as an unsigned number up to 0xFFFF, not as text.
bool is_integer(int32_t base) {
  switch (base) {
  case 16:
  case 17:
  case 2:
  case 18:
  case 3:
  case 19:
  case 20:
  case 21:
  case 103: return true;
  default: return false;
  }
}

// string, datetime and reference share UTF-16 storage; the conversions here do not check the
// layout of a datetime or reference.
bool is_textual(int32_t base) { return base == 8 || base == 101 || base == 102; }

static bool is_signed(int32_t base) { return base == 16 || base == 2 || base == 3 || base == 20; }

// The lower bound is signed and the upper unsigned because no single 64-bit type covers both
// sint64 and uint64. Expects an integer base: whatever is not listed gets the uint64 range.
static void range_of(int32_t base, int64_t &lo, uint64_t &hi) {
  switch (base) {
  case 16: lo = -128, hi = 127; return;
  case 17: lo = 0, hi = 0xFF; return;
  case 2: lo = -32768, hi = 32767; return;
  case 18:
  case 103: lo = 0, hi = 0xFFFF; return;
  case 3: lo = INT32_MIN, hi = INT32_MAX; return;
  case 19: lo = 0, hi = 0xFFFFFFFFu; return;
  case 20: lo = INT64_MIN, hi = uint64_t(INT64_MAX); return;
  default: lo = 0, hi = UINT64_MAX; return;
  }
}

// Accepts one optional sign and then at least one digit, so "" and "-" fail. Sign and magnitude
// are kept apart, which lets the same parser serve the full sint64 and uint64 ranges. On failure
// the outputs may hold a partial result and must not be used.
bool parse_decimal(std::u16string_view text, bool &negative, uint64_t &magnitude) {
  negative = false;
  magnitude = 0;
  size_t i = 0;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < u'0' || c > u'9') return false;
    uint64_t digit = uint64_t(c - u'0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. For
    // 18446744073709551615 the last step compares 1844674407370955161 with the same number and
    // passes; with a final 6 the limit drops by one and the text is refused.
    if (magnitude > (UINT64_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return true;
}

// Range-checks a sign and magnitude against the type, giving nullopt when it does not fit. Signed
// types are stored as int64_t and the others as uint64_t, and values made from JSON and from path
// text both pass through here, so equal numbers of one type have the same representation.
std::optional<Value> integer_value(Type t, bool negative, uint64_t magnitude) {
  int64_t lo;
  uint64_t hi;
  range_of(t.base, lo, hi);
  // Minus zero takes the non-negative path, so "-0" is valid even for unsigned types. For the
  // rest, the largest magnitude is worked out from lo + 1 because -INT64_MIN would overflow: for
  // sint8 it is -(-128 + 1) + 1 = 128.
  if (negative && magnitude != 0) {
    // -magnitude must not fall below lo.
    if (lo == 0 || magnitude > uint64_t(-(lo + 1)) + 1) return std::nullopt;
    // 2^63 has no positive int64_t counterpart to negate, so INT64_MIN is picked directly.
    int64_t v = magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    return Value::signed_int(t, v);
  }
  if (magnitude > hi) return std::nullopt;
  if (is_signed(t.base)) return Value::signed_int(t, int64_t(magnitude));
  return Value::unsigned_int(t, magnitude);
}

// ASCII-only, like lower(): accented letters keep their case and still compare as different.
std::u16string fold(std::u16string_view text) {
  std::u16string out(text);
  for (auto &c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return out;
}

// Converts path text to a scalar of the property's type; an array flag on t is ignored. Gives
// nullopt instead of throwing, because in key_matches() text that does not convert simply means
// the key does not match.
std::optional<Value> value_from_text(Type t, std::u16string_view text) {
  Type scalar{t.base, false};
  if (is_integer(t.base)) {
    bool negative;
    uint64_t magnitude;
    if (!parse_decimal(text, negative, magnitude)) return std::nullopt;
    return integer_value(scalar, negative, magnitude);
  }
  if (t.base == 11) {
    std::u16string f = fold(text);
    if (f == u"true") return Value::boolean(true);
    if (f == u"false") return Value::boolean(false);
    return std::nullopt;
  }
  if (t.base == 4 || t.base == 5) {
    std::string narrow = utf16_to_utf8(text);
    if (narrow.empty()) return std::nullopt;
    char *end = nullptr;
    double d = std::strtod(narrow.c_str(), &end);
    // Requires strtod to have used the whole text, so "1.5x" is refused and not read as 1.5.
    if (end != narrow.c_str() + narrow.size()) return std::nullopt;
    // Going through from_json() applies the same rounding to float that real32 values from JSON
    // receive; otherwise a key of 0.1 would differ from a stored 0.1.
    return Value::from_json(scalar, json(d));
  }
  if (is_textual(t.base)) return Value::of(scalar, {std::u16string(text)});
  return std::nullopt;
}

} // namespace detail

using detail::is_integer;
using detail::is_textual;

// A uint8[] value holds its elements as bytes.
static bool is_byte_array(Type t) { return t.array && t.base == 17; }

Value Value::of_bytes(std::vector<uint8_t> b) {
  Value v(Type{17, true});
  v.null_ = false;
  v.bytes_ = std::make_shared<const std::vector<uint8_t>>(std::move(b));
  return v;
}

Value Value::of(Type type, std::vector<Scalar> elements) {
  if (is_byte_array(type)) {
    std::vector<uint8_t> b;
    b.reserve(elements.size());
    for (const auto &e : elements)
      b.push_back(uint8_t(std::holds_alternative<int64_t>(e) ? uint64_t(std::get<int64_t>(e))
                                                             : std::get<uint64_t>(e)));
    return of_bytes(std::move(b));
  }
  Value v(type);
  v.null_ = false;
  v.items_ = std::move(elements);
  return v;
}

bool Value::operator==(const Value &other) const {
  if (!(type_ == other.type_) || null_ != other.null_ || items_ != other.items_) return false;
  if (!bytes_ || !other.bytes_) return bytes_ == other.bytes_;
  return *bytes_ == *other.bytes_;
}

Value Value::text(std::u16string s) { return of(Type{8, false}, {std::move(s)}); }

Value Value::boolean(bool b) { return of(Type{11, false}, {b}); }

Value Value::unsigned_int(Type type, uint64_t x) { return of(Type{type.base, false}, {x}); }

Value Value::signed_int(Type type, int64_t x) { return of(Type{type.base, false}, {x}); }

Value Value::bytes(const std::vector<uint8_t> &b) { return of_bytes(b); }

// Converts one element, ignoring t.array, and reports a mismatch as invalid_argument without a
// location. instance_from_json() adds the property's name or profile path.
static Value::Scalar scalar_from_json(Type t, const json &j) {
  std::string what = "a " + Type{t.base, false}.name() + " value";
  if (t.base == 11) {
    if (!j.is_boolean()) throw std::invalid_argument("expected " + what);
    return j.get<bool>();
  }
  if (is_integer(t.base)) {
    bool negative = false;
    uint64_t magnitude = 0;
    // The unsigned test must come first: is_number_integer() is also true for unsigned numbers,
    // and reading one above INT64_MAX as int64_t would turn it negative.
    if (j.is_number_unsigned()) {
      magnitude = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
      int64_t x = j.get<int64_t>();
      negative = x < 0;
      // Negating in unsigned arithmetic is defined even for INT64_MIN, which gives a magnitude of
      // 2^63; -x would overflow.
      magnitude = negative ? uint64_t(0) - uint64_t(x) : uint64_t(x);
    } else if (j.is_string() && t.base == 103 && utf8_to_utf16(j.get<std::string>()).size() == 1) {
      // A string of one UTF-16 unit is the character itself for char16, so "7" is stored as 55.
      // Longer strings are read as decimal, so "65" is stored as 65.
      magnitude = utf8_to_utf16(j.get<std::string>())[0];
    } else if (!j.is_string() ||
               !detail::parse_decimal(utf8_to_utf16(j.get<std::string>()), negative, magnitude)) {
      throw std::invalid_argument("expected " + what);
    }
    // Numbers and decimal strings meet here for one range check: 300 for a uint8 parses well but
    // is refused at this point.
    auto v = detail::integer_value(Type{t.base, false}, negative, magnitude);
    if (!v) throw std::invalid_argument(j.dump() + " is out of range for " + what);
    return v->elements()[0];
  }
  if (t.base == 4 || t.base == 5) {
    if (!j.is_number()) throw std::invalid_argument("expected " + what);
    double d = j.get<double>();
    // Drops the precision a real32 cannot hold, so the stored double is exactly a float value.
    if (t.base == 4) d = double(float(d));
    return d;
  }
  if (is_textual(t.base)) {
    if (!j.is_string()) throw std::invalid_argument("expected " + what);
    return utf8_to_utf16(j.get<std::string>());
  }
  throw std::invalid_argument("values of this type cannot be given");
}

Value Value::from_json(Type type, const json &j) {
  Value v(type);
  if (j.is_null()) return v;
  if (is_byte_array(type)) {
    if (j.is_binary()) return of_bytes(j.get_binary());
    if (!j.is_array()) throw std::invalid_argument("expected an array of " + type.name());
    std::vector<uint8_t> b;
    b.reserve(j.size());
    for (const auto &e : j)
      b.push_back(uint8_t(std::get<uint64_t>(scalar_from_json(type, e))));
    return of_bytes(std::move(b));
  }
  if (type.array) {
    if (!j.is_array()) throw std::invalid_argument("expected an array of " + type.name());
    for (const auto &e : j)
      v.items_.push_back(scalar_from_json(type, e));
  } else {
    v.items_.push_back(scalar_from_json(type, j));
  }
  v.null_ = false;
  return v;
}

static json scalar_to_json(const Value::Scalar &s) {
  return std::visit(
      [](const auto &x) -> json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::u16string>)
          return utf16_to_utf8(x);
        else
          return x;
      },
      s);
}

json Value::to_json() const {
  if (null_) return nullptr;
  if (bytes_) return json(*bytes_);
  if (!type_.array) return scalar_to_json(items_.at(0));
  json list = json::array();
  for (const auto &s : items_)
    list.push_back(scalar_to_json(s));
  return list;
}

// The element of a scalar value that is not NULL, else null.
static const Value::Scalar *scalar_of(const Value &v) {
  // The gate for the scalar accessors, which is why as_uint(), as_text() and the like give nullopt
  // for NULL and for arrays. The pointer refers into v and must not outlive it.
  if (v.is_null() || v.type().array || v.elements().empty()) return nullptr;
  return &v.elements()[0];
}

// An integer element as unsigned, when it is not negative.
static std::optional<uint64_t> unsigned_of(const Value::Scalar &s) {
  // Lets callers ask for an unsigned number without caring whether the declared type was signed: a
  // sint32 of 5 passes, one of -5 does not.
  if (auto *u = std::get_if<uint64_t>(&s)) return *u;
  if (auto *i = std::get_if<int64_t>(&s); i && *i >= 0) return uint64_t(*i);
  return std::nullopt;
}

// Looks for exactly the alternative T and converts nothing, so asking for the text of a number
// gives nullopt.
template <class T> static std::optional<T> scalar_as(const Value &v) {
  const Value::Scalar *s = scalar_of(v);
  if (!s) return std::nullopt;
  if (auto *x = std::get_if<T>(s)) return *x;
  return std::nullopt;
}

std::optional<uint64_t> Value::as_uint() const {
  const Scalar *s = scalar_of(*this);
  return s ? unsigned_of(*s) : std::nullopt;
}

std::optional<int64_t> Value::as_int() const {
  const Scalar *s = scalar_of(*this);
  if (!s) return std::nullopt;
  if (auto *i = std::get_if<int64_t>(s)) return *i;
  // Values above INT64_MAX are refused, as casting them would yield a negative number.
  if (auto *u = std::get_if<uint64_t>(s); u && *u <= uint64_t(INT64_MAX)) return int64_t(*u);
  return std::nullopt;
}

std::optional<bool> Value::as_bool() const { return scalar_as<bool>(*this); }

std::optional<std::u16string> Value::as_text() const { return scalar_as<std::u16string>(*this); }

std::optional<std::vector<uint8_t>> Value::as_bytes() const {
  if (bytes_) return *bytes_;
  if (null_ || !type_.array || !is_integer(type_.base)) return std::nullopt;
  std::vector<uint8_t> out;
  for (const auto &s : items_) {
    auto x = unsigned_of(s);
    if (!x || *x > 0xFF) return std::nullopt;
    out.push_back(uint8_t(*x));
  }
  return out;
}

// ---- Object paths -----------------------------------------------------------

namespace detail {

bool name_start(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool name_char(char16_t c) { return name_start(c) || (c >= u'0' && c <= u'9'); }

// Works on its own copy so that both slash styles can be unified first. With //./root/cimv2 the
// separator after the server is at index 3, giving server "." and namespace root\cimv2. Fails when
// a server prefix has no name or no separator after it, or when the namespace is empty; the
// outputs may then be partly set.
bool split_namespace(std::u16string text, std::string &server, std::string &ns) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  server.clear();
  if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
    size_t sep = text.find(u'\\', 2);
    if (sep == std::u16string::npos || sep == 2) return false;
    server = utf16_to_utf8(text.substr(2, sep - 2));
    text = text.substr(sep + 1);
  }
  ns = utf16_to_utf8(text);
  return !ns.empty();
}

} // namespace detail

namespace {

using detail::name_char;
using detail::name_start;

// A forward-only cursor over the path text, which it views and does not own, so the text must
// outlive the reader. A failed read is not rolled back in general; ObjectPath::parse() gives up at
// the first one.
class PathReader {
public:
  explicit PathReader(std::u16string_view t) : t_(t) {}
  bool done() const { return i_ == t_.size(); }
  bool take(char16_t c) {
    if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
    return false;
  }
  // Gives 0 at the end of the text. That is not a name character, so the loop in identifier()
  // stops there without its own bounds check.
  char16_t peek() const { return i_ < t_.size() ? t_[i_] : 0; }
  std::optional<std::string> identifier() {
    if (!name_start(peek())) return std::nullopt;
    size_t start = i_;
    while (name_char(peek()))
      ++i_;
    return utf16_to_utf8(t_.substr(start, i_ - start));
  }
  // A quoted string: \\ and \<quote> are escapes; any other backslash is
  // kept as it stands, the way WMI reads instance names such as
  // 'ACPI\PNP0C14\KWMI_0'.
  std::optional<std::u16string> quoted() {
    char16_t q = peek();
    if (q != u'"' && q != u'\'') return std::nullopt;
    ++i_;
    std::u16string out;
    while (i_ < t_.size()) {
      char16_t c = t_[i_++];
      if (c == q) return out;
      // Either quote character may be escaped, whichever one opened the string. A backslash before
      // anything else falls through and is kept, so 'a\b' has three characters while 'a\\b' gives
      // the same three.
      if (c == u'\\' && i_ < t_.size() && (t_[i_] == u'\\' || t_[i_] == u'"' || t_[i_] == u'\'')) {
        out += t_[i_++];
        continue;
      }
      out += c;
    }
    return std::nullopt; // unterminated
  }
  // Takes unquoted values such as 5, -1 or TRUE without judging their type; that waits until
  // key_matches() knows the property. A dot is not accepted, so in Class=1.5 reading stops after
  // the 1 and the path fails on the leftover text.
  std::optional<std::u16string> bare() {
    size_t start = i_;
    while (i_ < t_.size() && (name_char(t_[i_]) || t_[i_] == u'-' || t_[i_] == u'+'))
      ++i_;
    if (start == i_) return std::nullopt;
    return std::u16string(t_.substr(start, i_ - start));
  }
  // Records whether the value was quoted, since key_matches() treats a bare number differently for
  // booleans. An unterminated string leaves the cursor at the end, so bare() finds nothing and the
  // read fails as a whole.
  bool key_value(ObjectPath::Key &key) {
    if (auto q = quoted()) {
      key.value = *q;
      key.quoted = true;
      return true;
    }
    auto b = bare();
    if (!b) return false;
    key.value = *b;
    key.quoted = false;
    return true;
  }

private:
  std::u16string_view t_;
  size_t i_ = 0;
};

// The position of the ':' that ends a namespace prefix, outside quotes.
size_t namespace_end(std::u16string_view t) {
  char16_t q = 0;
  size_t i = 0;
  if (t.size() >= 2 && (t[0] == u'\\' || t[0] == u'/') && t[1] == t[0]) {
    // \\server\: the server name may hold dots ("\\.\root").
    i = t.find_first_of(u"\\/", 2);
    if (i == std::u16string_view::npos) return i;
  }
  for (; i < t.size(); ++i) {
    char16_t c = t[i];
    if (q) {
      if (c == u'\\' && i + 1 < t.size())
        ++i;
      else if (c == q)
        q = 0;
    } else if (c == u'"' || c == u'\'') {
      q = c;
    } else if (c == u'.' || c == u'=') {
      // A dot or equals sign means the class name has passed and the keys have begun, so a later
      // colon belongs to a key value.
      return std::u16string_view::npos;
    } else if (c == u':') {
      return i;
    }
  }
  return std::u16string_view::npos;
}

} // namespace

// Reads an optional namespace prefix, a class name and optional keys. For example
// root\cimv2:Disk.Id="C:" gives ns root\cimv2, cls Disk and one quoted key Id with the value C:.
// Text left over after a complete path makes the whole parse fail. Names are checked for form
// only, not looked up in the repository.
std::optional<ObjectPath> ObjectPath::parse(std::u16string_view text) {
  ObjectPath path;
  if (size_t colon = namespace_end(text); colon != std::u16string_view::npos) {
    if (!detail::split_namespace(std::u16string(text.substr(0, colon)), path.server, path.ns))
      return std::nullopt;
    text.remove_prefix(colon + 1);
  }
  PathReader r(text);
  auto cls = r.identifier();
  if (!cls) return std::nullopt;
  path.cls = *cls;
  if (r.done()) return path;
  if (r.take(u'=')) {
    if (r.take(u'@')) {
      path.singleton = true;
    } else {
      Key key;
      // The form Class=value carries no property name, so key.name stays empty here.
      if (!r.key_value(key)) return std::nullopt;
      path.keys.push_back(std::move(key));
    }
    if (!r.done()) return std::nullopt;
    return path;
  }
  if (!r.take(u'.')) return std::nullopt;
  // A comma promises another key, so a trailing comma fails on the missing identifier.
  do {
    Key key;
    auto name = r.identifier();
    if (!name || !r.take(u'=') || !r.key_value(key)) return std::nullopt;
    key.name = *name;
    path.keys.push_back(std::move(key));
  } while (r.take(u','));
  if (!r.done()) return std::nullopt;
  return path;
}

// ---- The repository ---------------------------------------------------------

namespace detail {

// The pointer refers into the properties vector and is invalidated by adding to it.
const PropertyDecl *ClassDef::find(std::string_view property) const {
  for (const auto &p : properties)
    if (same_name(p.name, property)) return &p;
  return nullptr;
}

const MethodDecl *ClassDef::find_method(std::string_view method) const {
  for (const auto &m : methods)
    if (same_name(m.name, method)) return &m;
  return nullptr;
}

bool ClassDef::is_key(std::string_view property) const {
  for (const auto &k : key)
    if (same_name(k, property)) return true;
  return false;
}

} // namespace detail

namespace {

using detail::ClassDef;
using detail::MethodDecl;
using detail::PropertyDecl;

// Present whatever the profile says, and the source of the canonical spelling: a profile that
// writes root\cimv2 still ends up under ROOT\CIMV2.
const char *const kBuiltinNamespaces[] = {"ROOT", "ROOT\\CIMV2", "ROOT\\WMI"};

struct StaticClass {
  std::shared_ptr<ClassDef> def;
  std::vector<Properties> instances;
  // Recorded from a machine as it answered: these rows answer even where a
  // platform area makes the class from its own section.
  bool recorded = false;
  // The instances as queries read them; made again after a change.
  detail::TablePtr table;
};

struct Namespace {
  std::string name;
  std::map<std::string, StaticClass, NoCaseLess> classes;
};

struct MethodProvider {
  MethodSignature signature;
  MethodHandler handler;
};

// Profile data, replaced on every profile load.
struct Data {
  std::recursive_mutex lock;
  std::map<std::string, Namespace, NoCaseLess> namespaces;
};

// Registrations, kept across profile loads. Reached through a function so
// that other areas may register from their static initialisers.
struct Providers {
  // Guards all the members below. It is not recursive, so a provider callback that registers
  // something would deadlock if called under it; callbacks are therefore copied out and run after
  // it is released.
  std::mutex lock;
  std::map<std::string, MethodProvider, NoCaseLess> methods; // ns|class|method
  std::map<std::string, DynamicClass, NoCaseLess> dynamic;   // ns|class
  std::function<std::string()> server_name;
};

// The tables of the dynamic classes that name their version, by ns|class.
struct Made {
  std::string version;
  detail::TablePtr table;
};
struct Tables {
  std::mutex lock;
  std::map<std::string, Made, NoCaseLess> made;
};

// Built on first use, so it exists no matter which static initialiser reaches it first.
Data &data() {
  static Data d;
  return d;
}

Providers &providers() {
  static Providers p;
  return p;
}

Tables &tables() {
  static Tables t;
  return t;
}

// Builds keys such as ROOT\WMI|Class|Method; without c the key has two parts. Case is left to the
// map's comparator, but slashes are not unified, so a lookup must use the same separators as the
// registration.
std::string join_key(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string k(a);
  k += '|';
  k += b;
  if (!c.empty()) {
    k += '|';
    k += c;
  }
  return k;
}

// Throws on an empty name or unknown type. The registration functions also call it just for that
// check and discard the result.
std::vector<PropertyDecl> to_decls(const std::vector<Param> &params) {
  std::vector<PropertyDecl> out;
  for (const auto &p : params) {
    if (p.name.empty()) throw std::invalid_argument("a property needs a name");
    out.push_back(PropertyDecl{p.name, Type::parse(p.type)});
  }
  return out;
}

// Makes sure that each key names a declared scalar property. relative_path() depends on this, as
// it dereferences the result of find() for each key.
void check_keys(const ClassDef &cls) {
  for (const auto &k : cls.key) {
    const PropertyDecl *p = cls.find(k);
    if (!p) throw std::invalid_argument("key \"" + k + "\" is not a property of " + cls.name);
    if (p->type.array) throw std::invalid_argument("key \"" + k + "\" cannot be an array");
  }
}

// Finds the namespace or creates it, so it must not be used for mere lookups. The caller holds the
// data lock. The reference survives later insertions, since map nodes do not move, but not a
// clear().
Namespace &namespace_for(std::string_view ns) {
  auto &spaces = data().namespaces;
  auto it = spaces.find(ns);
  if (it == spaces.end()) {
    std::string name(ns);
    for (const char *b : kBuiltinNamespaces)
      if (same_name(b, ns)) name = b;
    it = spaces.emplace(name, Namespace{name, {}}).first;
  }
  return it->second;
}

// The one place where profile, dynamic and added classes are checked, so the same naming rules
// hold for all three. Names are ASCII letters, digits and underscores, not starting with a digit.
// Throws invalid_argument; load_class() turns that into a ProfileError.
std::shared_ptr<ClassDef> make_class(std::string_view ns, std::string_view name,
                                     const std::vector<PropertyDecl> &properties,
                                     const std::vector<std::string> &key) {
  if (name.empty() || !name_start(char16_t(name[0])))
    throw std::invalid_argument("\"" + std::string(name) + "\" is not a class name");
  for (char c : name)
    if (!name_char(char16_t(c)))
      throw std::invalid_argument("\"" + std::string(name) + "\" is not a class name");
  auto cls = std::make_shared<ClassDef>();
  cls->ns = std::string(ns);
  cls->name = std::string(name);
  for (const auto &p : properties) {
    // Searches the properties accepted so far without regard to case, so "Id" and "ID" count as
    // the same property.
    if (cls->find(p.name)) throw std::invalid_argument("property \"" + p.name + "\" twice");
    if (p.name.rfind("__", 0) == 0)
      throw std::invalid_argument("\"" + p.name + "\" is a system property name");
    cls->properties.push_back(p);
  }
  cls->key = key;
  check_keys(*cls);
  return cls;
}

std::vector<PropertyDecl> decls_from_json(const json &j, const std::string &path) {
  if (!j.is_object()) throw ProfileError(path, "must be an object of name: type");
  std::vector<PropertyDecl> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string property = profile_path(path, it.key());
    try {
      out.push_back(PropertyDecl{it.key(), Type::parse(profile_string(*it, property))});
    } catch (const std::invalid_argument &e) {
      // Trades the plain error for one that carries the property's place in the profile.
      throw ProfileError(property, e.what());
    }
  }
  return out;
}

json decls_to_json(const std::vector<PropertyDecl> &decls) {
  json j = json::object();
  for (const auto &d : decls)
    j[d.name] = d.type.name();
  return j;
}

// A single key may be written as a plain string: "Id" means the same as ["Id"].
std::vector<std::string> key_from_json(const json &k, const std::string &path) {
  if (k.is_string()) return {k.get<std::string>()};
  std::vector<std::string> key;
  const json &list = profile_array(k, path);
  for (size_t i = 0; i < list.size(); ++i)
    key.push_back(profile_string(list[i], profile_path(path, i)));
  return key;
}

void load_class(Namespace &ns, const std::string &name, const json &j, const std::string &path) {
  ProfileObject c(j, path, {"properties", "key", "methods", "instances", "recorded"});
  std::vector<PropertyDecl> props;
  if (c.has("properties")) props = decls_from_json(c.at("properties"), c.path("properties"));
  std::vector<std::string> key;
  if (c.has("key")) key = key_from_json(c.at("key"), c.path("key"));
  std::shared_ptr<ClassDef> cls;
  try {
    cls = make_class(ns.name, name, props, key);
  } catch (const std::invalid_argument &e) {
    throw ProfileError(path, e.what());
  }
  if (c.has("methods")) {
    const json &methods = c.at("methods");
    if (!methods.is_object()) throw ProfileError(c.path("methods"), "must be an object");
    for (auto it = methods.begin(); it != methods.end(); ++it) {
      ProfileObject m(*it, profile_path(c.path("methods"), it.key()), {"in", "out", "static"});
      MethodDecl method{it.key(), {}, {}, m.boolean("static", false)};
      if (m.has("in")) method.in = decls_from_json(m.at("in"), m.path("in"));
      if (m.has("out")) method.out = decls_from_json(m.at("out"), m.path("out"));
      cls->methods.push_back(std::move(method));
    }
  }
  StaticClass entry{cls, {}, c.boolean("recorded", false), nullptr};
  if (c.has("instances")) {
    const json &list = profile_array(c.at("instances"), c.path("instances"));
    for (size_t i = 0; i < list.size(); ++i)
      entry.instances.push_back(
          detail::instance_from_json(*cls, list[i], profile_path(c.path("instances"), i)));
  }
  entry.table = detail::make_table(*cls, entry.instances);
  ns.classes[name] = std::move(entry);
}

class WmiSection : public Section {
public:
  WmiSection() { register_section(this); }
  const char *key() const override { return "wmi"; }
  void clear() override {
    std::lock_guard<std::recursive_mutex> g(data().lock);
    data().namespaces.clear();
  }
  void load(const json &value) override {
    if (!value.is_object()) throw ProfileError(key(), "must be an object of namespaces");
    std::lock_guard<std::recursive_mutex> g(data().lock);
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key().empty() || it.key()[0] == '_') continue;
      const std::string ns_path = profile_path(key(), it.key());
      if (!it->is_object()) throw ProfileError(ns_path, "must be an object of classes");
      Namespace &ns = namespace_for(it.key());
      for (auto c = it->begin(); c != it->end(); ++c) {
        if (c.key().empty() || c.key()[0] == '_') continue;
        load_class(ns, c.key(), *c, profile_path(ns_path, c.key()));
      }
    }
  }
  json save() const override {
    std::lock_guard<std::recursive_mutex> g(data().lock);
    json out = json::object();
    for (const auto &[name, ns] : data().namespaces) {
      json classes = json::object();
      for (const auto &[cname, cls] : ns.classes) {
        json c = json::object();
        c["properties"] = decls_to_json(cls.def->properties);
        if (!cls.def->key.empty()) c["key"] = cls.def->key;
        if (!cls.def->methods.empty()) {
          json methods = json::object();
          for (const auto &m : cls.def->methods) {
            json mj = {{"in", decls_to_json(m.in)}, {"out", decls_to_json(m.out)}};
            if (m.is_static) mj["static"] = true;
            methods[m.name] = mj;
          }
          c["methods"] = methods;
        }
        json list = json::array();
        for (const auto &inst : cls.instances) {
          json ij = json::object();
          for (const auto &[pname, v] : inst)
            if (!v.is_null()) ij[pname] = v.to_json();
          list.push_back(ij);
        }
        c["instances"] = list;
        if (cls.recorded) c["recorded"] = true;
        classes[cname] = c;
      }
      out[name] = classes;
    }
    return out;
  }
};

WmiSection g_wmi_section;

// Builds a fresh definition on each call and throws if the declaration is invalid. The dynamic
// flag is what later sends for_each_instance() to the provider instead of the profile data.
std::shared_ptr<ClassDef> dynamic_def(const DynamicClass &d) {
  auto cls = make_class(d.ns, d.name, to_decls(d.properties), d.key);
  cls->dynamic = true;
  return cls;
}

// The profile's class, or null; the caller holds the data lock.
StaticClass *find_static(std::string_view ns, std::string_view cls) {
  auto space = data().namespaces.find(ns);
  if (space == data().namespaces.end()) return nullptr;
  auto c = space->second.classes.find(cls);
  return c == space->second.classes.end() ? nullptr : &c->second;
}

// Offers every namespace the profile or a provider names to `visit`, until
// it returns true; whether one did.
template <class Visit> bool any_namespace(Visit visit) {
  {
    // The data lock is released before the provider lock is taken; the two are not held together,
    // so no lock order can be violated. The visitor runs under whichever is held and must not call
    // back into registration. The same namespace may be offered several times.
    std::lock_guard<std::recursive_mutex> g(data().lock);
    for (const auto &[name, ns] : data().namespaces)
      if (visit(ns.name)) return true;
  }
  std::lock_guard<std::mutex> g(providers().lock);
  for (const auto &[k, d] : providers().dynamic)
    if (visit(d.ns)) return true;
  for (const auto &[k, m] : providers().methods)
    if (visit(m.signature.ns)) return true;
  return false;
}

} // namespace

// ---- Queries of the repository ------------------------------------------------

namespace detail {

// Returns the canonical spelling, or nullopt for an unknown namespace. Built-in names are answered
// without loading the profile; after that, the profile's spelling wins over a provider's because
// it is visited first.
std::optional<std::string> find_namespace(std::string_view name) {
  for (const char *b : kBuiltinNamespaces)
    if (same_name(b, name)) return std::string(b);
  ensure_loaded();
  std::optional<std::string> found;
  any_namespace([&](const std::string &ns) {
    if (same_name(ns, name)) found = ns;
    return found.has_value();
  });
  return found;
}

ClassPtr find_class(std::string_view ns, std::string_view name) {
  ensure_loaded();
  std::shared_ptr<ClassDef> cls;
  std::vector<MethodSignature> registered;
  {
    std::lock_guard<std::recursive_mutex> g(data().lock);
    if (const StaticClass *c = find_static(ns, name); c && c->recorded)
      cls = std::make_shared<ClassDef>(*c->def);
  }
  {
    std::lock_guard<std::mutex> g(providers().lock);
    auto d = providers().dynamic.find(join_key(ns, name));
    if (!cls && d != providers().dynamic.end()) cls = dynamic_def(d->second);
    for (const auto &[k, m] : providers().methods)
      if (same_name(m.signature.ns, ns) && same_name(m.signature.cls, name))
        registered.push_back(m.signature);
  }
  if (!cls) {
    std::lock_guard<std::recursive_mutex> g(data().lock);
    const StaticClass *c = find_static(ns, name);
    if (!c) return nullptr;
    cls = std::make_shared<ClassDef>(*c->def);
  }
  if (auto canonical = find_namespace(ns)) cls->ns = *canonical;
  for (const auto &signature : registered) {
    if (cls->find_method(signature.method)) continue; // the profile's signature wins
    cls->methods.push_back(MethodDecl{signature.method, to_decls(signature.in),
                                      to_decls(signature.out), signature.is_static});
  }
  return cls;
}

// A non-empty path means the values come from the profile and problems are thrown as ProfileError;
// without one they are thrown as invalid_argument. Unknown properties are refused, apart from
// those that start with an underscore.
Properties instance_from_json(const ClassDef &cls, const json &values, const std::string &path) {
  if (!values.is_object()) {
    if (!path.empty())
      throw ProfileError(path, "an instance of " + cls.name + " must be an object");
    throw std::invalid_argument("an instance of " + cls.name + " must be an object");
  }
  Properties props;
  // Every declared property gets an entry, so one the values omit is a typed NULL and not missing
  // from the map.
  for (const auto &p : cls.properties)
    props[p.name] = Value(p.type);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!it.key().empty() && it.key()[0] == '_') continue;
    const PropertyDecl *p = cls.find(it.key());
    if (!p) {
      std::string problem = "\"" + it.key() + "\" is not a property of " + cls.name;
      if (!path.empty()) throw ProfileError(profile_path(path, it.key()), problem);
      throw std::invalid_argument(problem);
    }
    try {
      props[p->name] = Value::from_json(p->type, *it);
    } catch (const std::invalid_argument &e) {
      if (!path.empty()) throw ProfileError(profile_path(path, p->name), e.what());
      throw std::invalid_argument(cls.name + "." + p->name + ": " + e.what());
    }
  }
  return props;
}

std::optional<std::u16string> index_key(const Value &v) {
  if (v.is_null() || v.type().array || v.elements().empty()) return std::nullopt;
  const Value::Scalar &e = v.elements()[0];
  if (auto *text = std::get_if<std::u16string>(&e)) return fold(*text);
  if (auto *b = std::get_if<bool>(&e)) return std::u16string(*b ? u"1" : u"0");
  if (auto *i = std::get_if<int64_t>(&e)) return utf8_to_utf16(std::to_string(*i));
  if (auto *u = std::get_if<uint64_t>(&e)) return utf8_to_utf16(std::to_string(*u));
  return std::nullopt;
}

const Table::Positions *Table::find(std::string_view property, const std::u16string &key) const {
  static const Positions none;
  auto p = index.find(property);
  if (p == index.end()) return nullptr;
  auto rows_of = p->second.find(key);
  return rows_of == p->second.end() ? &none : &rows_of->second;
}

static std::shared_ptr<Table> unindexed(std::vector<Properties> rows) {
  auto table = std::make_shared<Table>();
  table->rows = std::move(rows);
  return table;
}

TablePtr make_table(const ClassDef &cls, std::vector<Properties> rows) {
  auto table = unindexed(std::move(rows));
  table->indexed = true;
  for (const auto &p : cls.properties) {
    if (p.type.array || !(is_integer(p.type.base) || is_textual(p.type.base) || p.type.base == 11))
      continue;
    auto &files = table->index[p.name];
    for (size_t i = 0; i < table->rows.size(); ++i) {
      auto v = table->rows[i].find(p.name);
      if (v == table->rows[i].end()) continue;
      if (auto key = index_key(v->second)) files[*key].push_back(i);
    }
  }
  return table;
}

namespace {

// A dynamic class's instances, converted; throws when they do not fit.
std::vector<Properties> produced_rows(const ClassDef &cls, const DynamicClass &provider) {
  std::vector<Properties> rows;
  // Each instance's JSON is let go as soon as it is converted, so that a
  // large class is never held twice over.
  if (provider.each_instance) {
    provider.each_instance([&](json &&j) { rows.push_back(instance_from_json(cls, j)); });
    return rows;
  }
  if (!provider.instances) return rows;
  std::vector<json> produced = provider.instances();
  rows.reserve(produced.size());
  for (json &j : produced) {
    rows.push_back(instance_from_json(cls, j));
    j = json();
  }
  return rows;
}

TablePtr static_table(const ClassDef &cls) {
  std::lock_guard<std::recursive_mutex> g(data().lock);
  StaticClass *c = find_static(cls.ns, cls.name);
  if (!c) return unindexed({});
  if (!c->table) c->table = make_table(*c->def, c->instances);
  return c->table;
}

// A versioned class's table, the one made before while the version holds.
TablePtr versioned_table(const ClassDef &cls, const DynamicClass &provider) {
  std::string version = provider.version();
  std::string k = join_key(cls.ns, cls.name);
  {
    std::lock_guard<std::mutex> g(tables().lock);
    auto it = tables().made.find(k);
    if (it != tables().made.end() && it->second.version == version) return it->second.table;
  }
  TablePtr table = make_table(cls, produced_rows(cls, provider));
  std::lock_guard<std::mutex> g(tables().lock);
  tables().made[k] = Made{std::move(version), table};
  return table;
}

} // namespace

// Lets go of a dynamic class's table when its provider changes.
static void forget_table(std::string_view ns, std::string_view name) {
  std::lock_guard<std::mutex> g(tables().lock);
  tables().made.erase(join_key(ns, name));
}

TablePtr table_of(const ClassDef &cls) {
  if (!cls.dynamic) return static_table(cls);
  DynamicClass provider;
  {
    std::lock_guard<std::mutex> g(providers().lock);
    auto d = providers().dynamic.find(join_key(cls.ns, cls.name));
    if (d == providers().dynamic.end()) return unindexed({});
    provider = d->second;
  }
  // The provider runs without the repository's locks held.
  try {
    if (provider.version) return versioned_table(cls, provider);
    return unindexed(produced_rows(cls, provider));
  } catch (const std::exception &) {
    return nullptr;
  }
}

std::optional<std::vector<Properties>> instances_of(const ClassDef &cls) {
  TablePtr table = table_of(cls);
  if (!table) return std::nullopt;
  return table->rows;
}

// Returns the handler by value so that the caller runs it after the lock is released. A null
// handler means none is registered, even if the profile declares the method.
MethodHandler find_handler(std::string_view ns, std::string_view cls, std::string_view method) {
  std::lock_guard<std::mutex> g(providers().lock);
  auto it = providers().methods.find(join_key(ns, cls, method));
  if (it == providers().methods.end()) return nullptr;
  return it->second.handler;
}

// Writes a value so that PathReader can read it again: backslashes and double quotes are escaped,
// so C:\x becomes "C:\\x" with its quotes. Needs a non-null scalar, as at(0) throws on an empty
// value.
static std::u16string key_text(const Value &v) {
  const auto &s = v.elements().at(0);
  if (auto *text = std::get_if<std::u16string>(&s)) {
    std::u16string out = u"\"";
    for (char16_t c : *text) {
      if (c == u'\\' || c == u'"') out += u'\\';
      out += c;
    }
    return out + u"\"";
  }
  if (auto *b = std::get_if<bool>(&s)) return *b ? u"TRUE" : u"FALSE";
  return utf8_to_utf16(v.to_json().dump());
}

// Keys are sorted by name, ignoring case, so the path does not depend on declaration order: keys
// Name and Id give Disk.Id=1,Name="x". A class without keys is written as a singleton, Class=@. If
// a key is missing or NULL the result is empty, as no path can identify the instance.
std::u16string relative_path(const ClassDef &cls, const Properties &values) {
  std::u16string path = utf8_to_utf16(cls.name);
  if (cls.key.empty()) return path + u"=@";
  std::vector<std::string> keys = cls.key;
  std::sort(keys.begin(), keys.end(), NoCaseLess{});
  for (size_t i = 0; i < keys.size(); ++i) {
    auto it = values.find(keys[i]);
    if (it == values.end() || it->second.is_null()) return {};
    path += i == 0 ? u"." : u",";
    path += utf8_to_utf16(cls.find(keys[i])->name) + u"=" + key_text(it->second);
  }
  return path;
}

// Text is compared ignoring ASCII case. For other types the key is converted to the property's
// type first, so 5, +5 and "5" all match a uint32 of 5.
bool key_matches(const Value &v, const ObjectPath::Key &key) {
  if (v.is_null() || v.type().array) return false;
  Type t = v.type();
  if (is_textual(t.base)) return fold(*v.as_text()) == fold(key.value);
  auto wanted = value_from_text(t, key.value);
  // Booleans also accept an unquoted number, where anything but zero is true: Flag=1 matches TRUE,
  // while Flag="1" does not.
  if (!wanted && t.base == 11 && !key.quoted) {
    bool negative;
    uint64_t magnitude;
    if (parse_decimal(key.value, negative, magnitude)) wanted = Value::boolean(magnitude != 0);
  }
  return wanted && *wanted == v;
}

} // namespace detail

// ---- Registration and profile data -------------------------------------------

void register_method(MethodSignature signature, MethodHandler handler) {
  finish_loading();
  to_decls(signature.in); // rejects unknown type names now rather than at call time
  to_decls(signature.out);
  std::lock_guard<std::mutex> g(providers().lock);
  // The key must be built before the signature is moved from. Registering the same method again
  // replaces the earlier handler.
  std::string k = join_key(signature.ns, signature.cls, signature.method);
  providers().methods[k] = MethodProvider{std::move(signature), std::move(handler)};
}

// Removing a method that is not registered does nothing. A handler already fetched through
// find_handler() can still be running afterwards.
void unregister_method(std::string_view ns, std::string_view cls, std::string_view method) {
  finish_loading();
  std::lock_guard<std::mutex> g(providers().lock);
  providers().methods.erase(join_key(ns, cls, method));
}

void register_dynamic_class(DynamicClass cls) {
  finish_loading();
  dynamic_def(cls); // validates the declaration
  detail::forget_table(cls.ns, cls.name);
  std::lock_guard<std::mutex> g(providers().lock);
  std::string k = join_key(cls.ns, cls.name);
  providers().dynamic[k] = std::move(cls);
}

void unregister_dynamic_class(std::string_view ns, std::string_view name) {
  finish_loading();
  detail::forget_table(ns, name);
  std::lock_guard<std::mutex> g(providers().lock);
  providers().dynamic.erase(join_key(ns, name));
}

void add_class(std::string_view ns, std::string_view name, const std::vector<Param> &properties,
               const std::vector<std::string> &key) {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(data().lock);
  Namespace &space = namespace_for(ns);
  auto cls = make_class(space.name, name, to_decls(properties), key);
  space.classes[std::string(name)] = StaticClass{cls, {}, false, nullptr};
}

// Finds profile classes only: for a dynamic class this throws, since its instances and definition
// belong to the provider. The caller holds the data lock and must keep it while using the
// reference.
static StaticClass &static_class(std::string_view ns, std::string_view cls) {
  if (StaticClass *c = find_static(ns, cls)) return *c;
  throw std::invalid_argument("no class " + std::string(cls) + " in " + std::string(ns));
}

void add_method(std::string_view ns, std::string_view cls, std::string_view method,
                const std::vector<Param> &in, const std::vector<Param> &out) {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(data().lock);
  StaticClass &c = static_class(ns, cls);
  // Edits a copy and swaps it in at the end, so holders of the old definition see no change, and a
  // bad parameter type throws before anything is altered.
  auto def = std::make_shared<ClassDef>(*c.def);
  MethodDecl m{std::string(method), to_decls(in), to_decls(out), false};
  auto same = [&](const MethodDecl &x) { return same_name(x.name, method); };
  // Replaces a method of the same name whatever its case, so find_method() cannot meet two.
  def->methods.erase(std::remove_if(def->methods.begin(), def->methods.end(), same),
                     def->methods.end());
  def->methods.push_back(std::move(m));
  c.def = def;
}

void add_instance(std::string_view ns, std::string_view cls, const json &values) {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(data().lock);
  StaticClass &c = static_class(ns, cls);
  c.instances.push_back(detail::instance_from_json(*c.def, values));
  c.table = nullptr;
}

// An unknown class and a failing provider both give an empty list; callers that need to tell them
// apart use find_class() and instances_of().
std::vector<Properties> instances(std::string_view ns, std::string_view cls) {
  auto def = detail::find_class(ns, cls);
  if (!def) return {};
  return detail::instances_of(*def).value_or(std::vector<Properties>{});
}

std::vector<std::string> namespaces() {
  ensure_loaded();
  std::vector<std::string> out(std::begin(kBuiltinNamespaces), std::end(kBuiltinNamespaces));
  // The visitor returns false each time so that the walk covers all namespaces. Comparing with the
  // growing list drops repeats, and the first spelling met is the one kept.
  any_namespace([&](const std::string &n) {
    for (const auto &x : out)
      if (same_name(x, n)) return false;
    out.push_back(n);
    return false;
  });
  return out;
}

void set_server_name_source(std::function<std::string()> source) {
  std::lock_guard<std::mutex> g(providers().lock);
  providers().server_name = std::move(source);
}

// The source is called after the lock is released, so it may use the repository itself. Without a
// source, or when it returns an empty name, the default is used.
std::string server_name() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> g(providers().lock);
    source = providers().server_name;
  }
  std::string name = source ? source() : std::string();
  return name.empty() ? "SIMPC" : name;
}

} // namespace sim::wmi
