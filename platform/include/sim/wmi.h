// The stand-in WMI as seen by tests and by other platform areas.
//
// WMI's data lives in two places:
//  - the "wmi" section of the machine profile: namespaces, their classes
//    (properties with CIM types, keys, methods) and static instances. It is
//    replaced whenever a profile is loaded; the functions under "Profile
//    data" below change it directly.
//  - providers, registered from C++ by a platform area: method providers
//    (the code behind IWbemServices::ExecMethod) and dynamic classes (whose
//    instances a callback produces at query time). Registrations are not
//    profile data and survive profile reloads.
//
// Names of namespaces, classes, properties and parameters are matched without
// regard to case, as WMI matches them. CIM types are spelt as WMI spells them:
// "string", "boolean", "uint8", "sint8", "uint16", "sint16", "uint32",
// "sint32", "uint64", "sint64", "real32", "real64", "datetime", "char16",
// "reference", each with "[]" for an array ("uint8[]").
#pragma once

#include <sim/machine.h>

#include <winnt.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sim::wmi {

// ASCII case-insensitive ordering, the comparator of every name map here.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool same_name(std::string_view a, std::string_view b);

// A CIM type: the base type numbered as WMI numbers it (CIM_STRING = 8,
// CIM_UINT8 = 17, ...) and whether it is an array.
struct Type {
  int32_t base = 8;
  bool array = false;

  int32_t cimtype() const { return base | (array ? 0x2000 : 0); }
  std::string name() const;
  // Throws std::invalid_argument for a name that is not a CIM type.
  static Type parse(std::string_view name);
  static std::optional<Type> from_cimtype(int32_t cimtype);
  bool operator==(const Type &) const = default;
};

// A property or parameter value: NULL, or a value of its CIM type (one
// element, or the elements of an array). Integers keep their signedness,
// strings, datetimes and references are UTF-16 text.
class Value {
public:
  using Scalar = std::variant<bool, int64_t, uint64_t, double, std::u16string>;

  Value() = default;                         // NULL, of type string
  explicit Value(Type type) : type_(type) {} // NULL of the given type

  // Converts JSON (as a profile writes it) to the type: numbers or decimal
  // text for integers (range-checked), true/false for booleans, text for
  // strings and datetimes, arrays for array types (for uint8[] also JSON's
  // binary form), null for NULL. Throws std::invalid_argument when the value
  // does not fit the type.
  static Value from_json(Type type, const json &v);
  static Value text(std::u16string s);
  static Value boolean(bool b);
  static Value unsigned_int(Type type, uint64_t v);
  static Value signed_int(Type type, int64_t v);
  static Value bytes(const std::vector<uint8_t> &b); // uint8[]
  // A value made of elements that already fit the type (one for a scalar).
  static Value of(Type type, std::vector<Scalar> elements);

  Type type() const { return type_; }
  bool is_null() const { return null_; }
  // The elements, apart from a uint8[] value's, which it keeps as bytes
  // (shared between copies, never changed): see byte_array().
  const std::vector<Scalar> &elements() const { return items_; }
  // A uint8[] value's bytes, else null.
  const std::vector<uint8_t> *byte_array() const { return bytes_.get(); }

  // The value read as the caller wants it, or nullopt when it is NULL or of
  // another kind. as_uint/as_int accept any integer type whose value fits.
  std::optional<uint64_t> as_uint() const;
  std::optional<int64_t> as_int() const;
  std::optional<bool> as_bool() const;
  std::optional<std::u16string> as_text() const;
  std::optional<std::vector<uint8_t>> as_bytes() const; // any integer array, elements 0..255

  json to_json() const;
  bool operator==(const Value &other) const;

private:
  static Value of_bytes(std::vector<uint8_t> b);

  Type type_{};
  bool null_ = true;
  std::vector<Scalar> items_;
  std::shared_ptr<const std::vector<uint8_t>> bytes_; // uint8[]
};

// Property values by name.
using Properties = std::map<std::string, Value, NoCaseLess>;

// A declared property or method parameter: name and CIM type name.
struct Param {
  std::string name;
  std::string type;
};

// A parsed WMI object path: [\\server\namespace:]Class[.Key=value[,...]] or
// Class=@ for a singleton. Key values are kept as text; `quoted` tells a
// string key from a number.
struct ObjectPath {
  struct Key {
    std::string name;
    std::u16string value;
    bool quoted = false;
  };
  std::string server; // empty for a relative path
  std::string ns;     // empty for a relative path
  std::string cls;
  std::vector<Key> keys;
  bool singleton = false;

  // nullopt for text that is not an object path.
  static std::optional<ObjectPath> parse(std::u16string_view text);
};

// ---- Method providers -------------------------------------------------------

struct MethodCall {
  std::string ns;      // the namespace as the machine names it ("ROOT\\WMI")
  std::string cls;     // the class as declared
  std::string method;  // the method as declared
  std::u16string path; // the object path the caller gave
  Properties target;   // the target instance's properties (empty for a static call)
  Properties in;       // every declared input parameter; NULL where not set
};

struct MethodResult {
  HRESULT hr = 0;            // a failure code fails ExecMethod with that code
  json out = json::object(); // output parameters, converted to their declared types
};

using MethodHandler = std::function<MethodResult(const MethodCall &)>;

struct MethodSignature {
  std::string ns;
  std::string cls;
  std::string method;
  std::vector<Param> in;  // the input signature
  std::vector<Param> out; // the output signature
  bool is_static = false; // callable on the class path instead of an instance
};

// Registers (or replaces) the provider of a method. The signature given here
// applies unless the profile declares the method on its class, in which case
// the profile's signature wins (a machine whose firmware takes other
// parameters). The class itself and its instances come from the profile or
// from a dynamic class; without them the method cannot be reached.
void register_method(MethodSignature signature, MethodHandler handler);
void unregister_method(std::string_view ns, std::string_view cls, std::string_view method);

// ---- Dynamic classes ----------------------------------------------------------

struct DynamicClass {
  std::string ns;
  std::string name;
  std::vector<Param> properties;
  std::vector<std::string> key;
  // Called at each query, enumeration or instance lookup; each JSON object is
  // one instance (property name -> value, converted as profile values are;
  // properties left out are NULL).
  std::function<std::vector<json>()> instances;
  // Optional, for a class that may have very many instances: the same
  // instances handed to `emit` one by one as they are made, so that each is
  // converted and matched as it comes and they are never all held as JSON at
  // once. When set it is used in place of `instances`.
  std::function<void(const std::function<void(json &&)> &emit)> each_instance = nullptr;
  // Optional: the state the instances are made from, as text that changes
  // whenever they would (a counter of the area's changes, say). While it
  // stays the same, queries read the instances made before, converted and
  // indexed once, instead of asking for them again.
  std::function<std::string()> version = nullptr;
};

// Registers (or replaces) a dynamic class. It takes precedence over a class
// of the same name in the profile.
void register_dynamic_class(DynamicClass cls);
void unregister_dynamic_class(std::string_view ns, std::string_view name);

// ---- Profile data -----------------------------------------------------------

// Declares (or replaces) a class with its properties and key properties.
void add_class(std::string_view ns, std::string_view name, const std::vector<Param> &properties,
               const std::vector<std::string> &key = {});
// Declares a method on a profile class; see register_method.
void add_method(std::string_view ns, std::string_view cls, std::string_view method,
                const std::vector<Param> &in, const std::vector<Param> &out);
// Adds a static instance; `values` is a JSON object as in the profile.
// Throws std::invalid_argument for an unknown class or property or a value
// that does not fit its type.
void add_instance(std::string_view ns, std::string_view cls, const json &values);
// The current instances of a class (static or dynamic), as queries see them.
std::vector<Properties> instances(std::string_view ns, std::string_view cls);

// ---- Machine-wide ------------------------------------------------------------

// The namespaces of the areas' classes, which every machine has.
inline constexpr char kCimv2Namespace[] = "ROOT\\CIMV2";
inline constexpr char kWmiNamespace[] = "ROOT\\WMI";

// Every namespace of the machine: "ROOT", "ROOT\\CIMV2" and "ROOT\\WMI",
// which every machine has, and those that the profile or a provider names.
std::vector<std::string> namespaces();

// The computer name that __PATH and __SERVER carry. Another area that owns
// the computer name may supply it; the default is "SIMPC".
void set_server_name_source(std::function<std::string()> source);
std::string server_name();

} // namespace sim::wmi
