// The WMI repository of the simulated machine, as the WMI interfaces and the
// query engine see it: class definitions, their instances and the method
// providers. Private to the platform library.
#pragma once

#include <sim/wmi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim::wmi::detail {

struct PropertyDecl {
  std::string name;
  Type type;
};

struct MethodDecl {
  std::string name;
  std::vector<PropertyDecl> in;
  std::vector<PropertyDecl> out;
  bool is_static = false;
};

// One class of one namespace. Objects handed to callers keep a shared copy,
// so a profile reload never pulls a definition from under them.
struct ClassDef {
  std::string ns; // as the machine names the namespace
  std::string name;
  std::vector<PropertyDecl> properties;
  std::vector<std::string> key;
  std::vector<MethodDecl> methods;
  bool dynamic = false;

  const PropertyDecl *find(std::string_view property) const;
  const MethodDecl *find_method(std::string_view method) const;
  bool is_key(std::string_view property) const;
};
using ClassPtr = std::shared_ptr<const ClassDef>;

// The namespace's name as the machine spells it, for any spelling of it.
std::optional<std::string> find_namespace(std::string_view name);

// The class with its methods (the profile's and the registered ones), or
// null when the namespace has no such class.
ClassPtr find_class(std::string_view ns, std::string_view name);

// The text under which an index files a value: folded text for strings,
// datetimes and references, decimal text for integers, "1" or "0" for
// booleans. Nullopt for NULL, arrays and reals, which are not indexed.
std::optional<std::u16string> index_key(const Value &v);

// The instances of a class as queries read them; never changed once made, so
// that readers share it without a lock. Rows keep the class's order; the
// index lists, for each indexed property, the rows holding each value.
struct Table {
  using Positions = std::vector<size_t>;
  std::vector<Properties> rows;
  bool indexed = false;
  std::map<std::string, std::unordered_map<std::u16string, Positions>, NoCaseLess> index;

  // The rows, in order, whose `property` has the index key `key`; null when
  // the table has no index of that property.
  const Positions *find(std::string_view property, const std::u16string &key) const;
};
using TablePtr = std::shared_ptr<const Table>;

// The rows with an index of every scalar property whose values can be
// compared for equality (see index_key).
TablePtr make_table(const ClassDef &cls, std::vector<Properties> rows);

// The instances of the class, each with every declared property (NULL where
// the data has none). Null when a dynamic class's provider hands out data
// that does not fit the class. A profile's class and a dynamic class that
// names its version are converted and indexed once, for as long as their
// data stays the same; any other dynamic class is made afresh, unindexed.
TablePtr table_of(const ClassDef &cls);
// The same instances as copies.
std::optional<std::vector<Properties>> instances_of(const ClassDef &cls);

// The provider of a method, if one is registered.
MethodHandler find_handler(std::string_view ns, std::string_view cls, std::string_view method);

// Converts the JSON values of one instance to the class's types; properties
// the JSON leaves out are NULL. Throws std::invalid_argument for an unknown
// property or a value that does not fit.
// With a `path` (a profile's instance), errors are ProfileErrors naming the
// property's key path; without one, std::invalid_argument.
Properties instance_from_json(const ClassDef &cls, const json &values,
                              const std::string &path = {});

// Key values of an instance in path form: Class.Key1="v",Key2=3 (keys in
// name order, strings quoted with \ and " escaped). Empty when a key is NULL
// or the class has no key.
std::u16string relative_path(const ClassDef &cls, const Properties &values);

// Whether a path key (text, quoted or not) names the instance value `v`.
bool key_matches(const Value &v, const ObjectPath::Key &key);

} // namespace sim::wmi::detail

namespace sim::wmi::detail {

// Reads decimal text (an optional sign, then digits, nothing else) as a sign
// and magnitude. False for anything else or a magnitude beyond 64 bits.
bool parse_decimal(std::u16string_view text, bool &negative, uint64_t &magnitude);

// The integer as a value of the integer type `t` (scalar), or nullopt when
// it does not fit the type's range.
std::optional<Value> integer_value(Type t, bool negative, uint64_t magnitude);

// Text as a scalar value of type `t`: decimal text for integers, TRUE/FALSE
// (any case) for booleans, a number for reals, the text itself for strings.
std::optional<Value> value_from_text(Type t, std::u16string_view text);

bool is_integer(int32_t base);
bool is_textual(int32_t base); // string, datetime, reference

// ASCII case folding of UTF-16 text, for WMI's case-insensitive comparisons.
std::u16string fold(std::u16string_view text);

// The characters of class, property and keyword names: a letter or '_'
// first, then letters, digits and '_'.
bool name_start(char16_t c);
bool name_char(char16_t c);

// Splits [\\server\]namespace (with either kind of slash) into the server
// (empty when none is named) and the namespace; false when the namespace, or
// a server that is named, is empty.
bool split_namespace(std::u16string text, std::string &server, std::string &ns);

} // namespace sim::wmi::detail
