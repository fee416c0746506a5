// The registry of the simulated machine: the predefined roots with their keys
// and values, the key handles handed out, and RegOpenKeyExW,
// RegQueryValueExW and RegCloseKey answered from them.
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/machine.h>
#include <sim/registry.h>
#include <sim/text.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace {

using sim::json;
using sim::registry::Value;

struct Key;
using KeyPtr = std::shared_ptr<Key>;

// Registry names compare without regard to case. The fold covers ASCII and
// the Latin-1 letters, which is all the machine profiles use.
char16_t fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
  // 0xF7 is the division sign; folding it would give 0xD7, the multiplication sign, and make two
  // unrelated characters equal.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  // The capital of this letter lies outside Latin-1, so the usual distance of 0x20 does not apply:
  // it would give 0xDF, a different letter.
  if (c == 0xFF) return 0x178;
  return c;
}

// Comparing lengths first is sound because fold turns one unit into exactly one unit.
bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Hashes and compares names as they compare in the registry, folding each
// character as it goes (FNV-1a over the folded characters).
struct FoldedHash {
  size_t operator()(std::u16string_view name) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char16_t c : name)
      h = (h ^ fold(c)) * 0x100000001b3ull;
    return size_t(h);
  }
};
struct SameName {
  bool operator()(std::u16string_view a, std::u16string_view b) const { return same_name(a, b); }
};

// The name keeps the spelling it was first written with, since lookups fold case. An empty name is
// an ordinary entry here: it is what RegQueryValueExW looks up for a null value name.
struct NamedValue {
  std::u16string name;
  Value value;
};

struct Key {
  std::u16string name;
  std::vector<NamedValue> values;
  std::vector<KeyPtr> subkeys; // in the order they were made
  // The same subkeys by name, without regard to case, so that finding one
  // does not walk its siblings. Each entry's name is the subkey's own.
  std::unordered_map<std::u16string_view, KeyPtr, FoldedHash, SameName> by_name;
};

// An open key. It refers to the key object itself, so a handle on a key that
// was deleted fails its queries even if a key of the same name comes back.
struct Handle {
  std::weak_ptr<Key> key;
  // The rights left after granted_access, fixed when the handle is made. RegQueryValueExW checks
  // them for KEY_QUERY_VALUE.
  REGSAM access;
};

struct Root {
  const char16_t *name;
  HKEY hkey;
  KeyPtr key;
};

// The lock guards the key trees and the handles. It is not recursive and the helpers below do not
// take it, so each entry point locks once and then calls them. The names and HKEYs in `roots` do
// not change after construction, which is why RegCloseKey can look at them before locking.
struct State {
  std::mutex lock;
  std::array<Root, 5> roots{{
      {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, std::make_shared<Key>()},
      {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER, std::make_shared<Key>()},
      {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, std::make_shared<Key>()},
      {u"HKEY_USERS", HKEY_USERS, std::make_shared<Key>()},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG, std::make_shared<Key>()},
  }};
  // Keyed by the address of the Handle, which is also the HKEY value given to the program. The
  // unique_ptr keeps that address fixed for as long as the entry exists.
  std::map<const void *, std::unique_ptr<Handle>> handles;
};

State &state() {
  static State s;
  return s;
}

// ---------------------------------------------------------------------------
// Names

// Splits a sub-key path at its backslashes. One trailing backslash is
// accepted; a leading one or an empty name inside the path is not.
bool split_path(std::u16string_view path, std::vector<std::u16string_view> &parts) {
  // The parts are views into the caller's text, which must outlive them. After a failure the list
  // may hold the parts found so far.
  parts.clear();
  // An empty path is well formed and has no parts, so it names the starting key itself.
  if (path.empty()) return true;
  // "A\B\" thus gives A and B. A lone backslash becomes empty here and fails in the loop, and so
  // does a second trailing one, which leaves an empty last part.
  if (path.back() == u'\\') path.remove_suffix(1);
  while (true) {
    size_t sep = path.find(u'\\');
    std::u16string_view part = path.substr(0, sep);
    if (part.empty()) return false;
    parts.push_back(part);
    if (sep == std::u16string_view::npos) return true;
    path.remove_prefix(sep + 1);
  }
}

// These two overloads let find_named and erase_named work on both the value list and the subkey
// list of a key.
const std::u16string &name_of(const NamedValue &v) { return v.name; }
const std::u16string &name_of(const KeyPtr &k) { return k->name; }

// The value or subkey of that name in `list`, or its end.
template <class List> auto find_named(List &list, std::u16string_view name) {
  return std::find_if(list.begin(), list.end(),
                      [&](const auto &item) { return same_name(name_of(item), name); });
}

// Removes the value or subkey of that name; whether there was one.
template <class List> bool erase_named(List &list, std::u16string_view name) {
  auto it = find_named(list, name);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

KeyPtr find_subkey(const Key &key, std::u16string_view name) {
  auto it = key.by_name.find(name);
  return it == key.by_name.end() ? nullptr : it->second;
}

// Removes the subkey of that name; whether there was one. The index entry
// goes first: its name is the subkey's own.
bool erase_subkey(Key &key, std::u16string_view name) {
  if (key.by_name.erase(name) == 0) return false;
  return erase_named(key.subkeys, name);
}

// Follows a sub-key path down from `key`: ERROR_BAD_PATHNAME for a malformed
// path, ERROR_FILE_NOT_FOUND when a key on it is missing.
LSTATUS find_path(KeyPtr &key, std::u16string_view path) {
  // `key` is both start and result. A malformed path leaves it as it was, because the path is
  // split in full before the walk; a missing key leaves it null.
  std::vector<std::u16string_view> parts;
  if (!split_path(path, parts)) return ERROR_BAD_PATHNAME;
  for (auto part : parts) {
    key = find_subkey(*key, part);
    if (!key) return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

Key &make_subkey(Key &key, std::u16string_view name) {
  if (auto it = key.by_name.find(name); it != key.by_name.end()) return *it->second;
  auto sub = std::make_shared<Key>();
  sub->name = std::u16string(name);
  key.subkeys.push_back(sub);
  key.by_name.emplace(sub->name, sub);
  return *sub;
}

// The pointer leads into the key's value vector, so it is good only until a value is added or
// erased, and only under the lock.
NamedValue *find_value(Key &key, std::u16string_view name) {
  auto it = find_named(key.values, name);
  return it == key.values.end() ? nullptr : &*it;
}

// Overwriting happens in place, so a name occurs once per key and keeps its position and first
// spelling.
void put_value(Key &key, std::u16string_view name, Value value) {
  if (NamedValue *v = find_value(key, name)) {
    v->value = std::move(value);
    return;
  }
  key.values.push_back(NamedValue{std::u16string(name), std::move(value)});
}

Root *find_root(std::u16string_view name) {
  for (auto &root : state().roots)
    if (same_name(root.name, name)) return &root;
  return nullptr;
}

Root *find_root(HKEY hkey) {
  for (auto &root : state().roots)
    if (root.hkey == hkey) return &root;
  return nullptr;
}

// HKEY_PERFORMANCE_DATA can be closed like the other predefined keys, but it has no Root, so
// resolve does not find a key for it.
bool is_predefined(HKEY hkey) { return find_root(hkey) || hkey == HKEY_PERFORMANCE_DATA; }

// ---------------------------------------------------------------------------
// Value data

std::vector<uint8_t> utf16_bytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// Stored text includes its terminating NUL, and the sizes reported to the program count it: "A" is
// stored as 41 00 00 00, four bytes.
std::vector<uint8_t> string_data(std::u16string_view text) {
  std::u16string with_nul(text);
  with_nul.push_back(u'\0');
  return utf16_bytes(with_nul);
}

// 0x12345678 with n = 4 gives 78 56 34 12. n must not exceed 8, since a shift by 64 bits or more
// is undefined.
std::vector<uint8_t> little_endian(uint64_t v, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = uint8_t(v >> (8 * i));
  return out;
}

std::vector<uint8_t> bytes_from_hex(const std::string &hex, const std::string &path) {
  sim::HexBytes out;
  for (char c : hex) {
    // Spaces are skipped anywhere, even inside a pair, so "1 2" reads like "12".
    if (c == ' ') continue;
    int d = sim::hex_digit(c);
    if (d < 0) throw sim::ProfileError(path, "must be hexadecimal digits");
    out.add(d);
  }
  if (out.mid_byte()) throw sim::ProfileError(path, "must be whole bytes (two digits each)");
  return out.take();
}

std::u16string utf16_of(const std::vector<uint8_t> &bytes) {
  std::u16string out;
  // An odd last byte is dropped. Testing i + 1 instead of size() - 1 keeps empty data from
  // wrapping around.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
  return out;
}

json string_json(const std::vector<uint8_t> &bytes) {
  std::u16string text = utf16_of(bytes);
  // The last unit is removed without a look at whether it is a NUL. value_json depends on its
  // re-encoding to notice: 41 00 42 00 decodes to "A", which encodes to 41 00 00 00 and so does
  // not match.
  if (!text.empty()) text.pop_back();
  return sim::utf16_to_utf8(text);
}

json multi_string_json(const std::vector<uint8_t> &bytes) {
  std::u16string all = utf16_of(bytes);
  json list = json::array();
  size_t start = 0;
  // The last unit is taken as the NUL that ends the list. For "a", NUL, "b", NUL, NUL the starts
  // are 0 and 2; at 4 the test 5 < 5 stops the loop, so no empty string is added for the
  // terminator.
  while (start + 1 < all.size()) {
    size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();
    list.push_back(sim::utf16_to_utf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return list;
}

std::vector<uint8_t> multi_string_data(const json &data, const std::string &path) {
  sim::profile_array(data, path);
  std::u16string all;
  for (size_t i = 0; i < data.size(); ++i) {
    all += sim::utf8_to_utf16(sim::profile_string(data[i], sim::profile_path(path, i)));
    all.push_back(u'\0');
  }
  // Ends the list after the NUL of its last string. An empty array is therefore stored as a single
  // NUL, which multi_string_json reads back as an empty array.
  all.push_back(u'\0');
  return utf16_bytes(all);
}

uint64_t read_le(const std::vector<uint8_t> &bytes) {
  uint64_t v = 0;
  // Goes from the last, most significant byte to the first. With more than eight bytes the upper
  // ones are shifted out, which value_json notices because encoding gives back a fixed size.
  for (size_t i = bytes.size(); i-- > 0;)
    v = v << 8 | bytes[i];
  return v;
}

// How each value type is written in a profile ("data") and read back. A
// type without a form of its own takes its data as hexadecimal bytes.
struct TypeForm {
  const char *name;
  DWORD type;
  // The data at `path` as stored bytes.
  std::function<std::vector<uint8_t>(const json &, const std::string &path)> encode;
  std::function<json(const std::vector<uint8_t> &)> decode;
};

// The table is built on the first call and then stays as it is, so the pointers that form_of and
// parse_value take into it remain valid.
const std::vector<TypeForm> &type_forms() {
  auto text = [](const json &d, const std::string &path) {
    return string_data(sim::utf8_to_utf16(sim::profile_string(d, path)));
  };
  auto hex = [](const json &d, const std::string &path) {
    return bytes_from_hex(sim::profile_string(d, path), path);
  };
  auto dword = [](const json &d, const std::string &path) {
    return little_endian(sim::profile_integer<uint32_t>(d, path), 4);
  };
  auto hex_back = [](const std::vector<uint8_t> &b) { return json(sim::hex_text(b)); };
  auto number_back = [](const std::vector<uint8_t> &b) { return json(read_le(b)); };
  static const std::vector<TypeForm> forms = {
      {"REG_NONE", REG_NONE, hex, hex_back},
      {"REG_SZ", REG_SZ, text, string_json},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, text, string_json},
      {"REG_BINARY", REG_BINARY, hex, hex_back},
      {"REG_DWORD", REG_DWORD, dword, number_back},
      {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN,
       [dword](const json &d, const std::string &path) {
         // The little-endian bytes reversed: 1 is first 01 00 00 00 and is stored as 00 00 00 01.
         // Decoding reverses them again before read_le.
         auto v = dword(d, path);
         return std::vector<uint8_t>(v.rbegin(), v.rend());
       },
       [](const std::vector<uint8_t> &b) {
         return json(read_le(std::vector<uint8_t>(b.rbegin(), b.rend())));
       }},
      {"REG_LINK", REG_LINK, text, string_json},
      {"REG_MULTI_SZ", REG_MULTI_SZ, multi_string_data, multi_string_json},
      {"REG_RESOURCE_LIST", REG_RESOURCE_LIST, hex, hex_back},
      {"REG_FULL_RESOURCE_DESCRIPTOR", REG_FULL_RESOURCE_DESCRIPTOR, hex, hex_back},
      {"REG_RESOURCE_REQUIREMENTS_LIST", REG_RESOURCE_REQUIREMENTS_LIST, hex, hex_back},
      {"REG_QWORD", REG_QWORD,
       [](const json &d, const std::string &path) {
         return little_endian(sim::profile_integer<uint64_t>(d, path), 8);
       },
       number_back},
  };
  return forms;
}

// Null means a type number that the table does not list. Such a value can still be stored, but
// only from raw bytes.
const TypeForm *form_of(DWORD type) {
  for (auto &f : type_forms())
    if (f.type == type) return &f;
  return nullptr;
}

// The value at `path`: a string (REG_SZ) or an object with its type and its
// data or bytes.
// A value given as text alone: REG_SZ.
Value text_value(const json &entry) {
  return Value{REG_SZ, string_data(sim::utf8_to_utf16(entry.get_ref<const std::string &>()))};
}

Value parse_value(const json &entry, const std::string &path) {
  if (entry.is_string()) return text_value(entry);
  if (!entry.is_object()) throw sim::ProfileError(path, "must be text or an object with \"type\"");
  sim::ProfileObject value(entry, path, {"type", "data", "bytes"});
  const json &t = value.at("type");
  const TypeForm *form = nullptr;
  DWORD type = 0;
  if (t.is_string()) {
    for (auto &f : type_forms())
      if (t == f.name) form = &f;
    if (!form) throw sim::ProfileError(value.path("type"), "unknown value type " + t.dump());
    type = form->type;
  } else {
    type = sim::profile_integer<DWORD>(t, value.path("type"));
    form = form_of(type);
  }
  bool has_data = value.has("data"), has_bytes = value.has("bytes");
  if (has_data == has_bytes)
    throw sim::ProfileError(path, "a value needs one of \"data\" and \"bytes\"");
  if (has_bytes)
    return Value{type, bytes_from_hex(sim::profile_string(value.at("bytes"), value.path("bytes")),
                                      value.path("bytes"))};
  if (!form)
    throw sim::ProfileError(value.path("data"), "a value of a numbered type gives its \"bytes\"");
  return Value{type, form->encode(value.at("data"), value.path("data"))};
}

// The shortest profile form that gives back exactly the stored bytes.
json value_json(const Value &v) {
  const TypeForm *form = form_of(v.type);
  json type = form ? json(form->name) : json(v.type);
  if (form) {
    try {
      json data = form->decode(v.data);
      // Decoding alone proves nothing, since the decoders drop or ignore what they cannot express.
      // Only data that encodes to the same bytes is written in the readable form; a REG_SZ stored
      // without its NUL fails here and is saved as bytes.
      if (form->encode(data, "data") == v.data) {
        if (v.type == REG_SZ) return data;
        return json{{"type", type}, {"data", data}};
      }
    } catch (const std::exception &) {
      // Not expressible in the type's own form; fall through to raw bytes.
    }
  }
  return json{{"type", type}, {"bytes", sim::hex_text(v.data)}};
}

// ---------------------------------------------------------------------------
// The profile section

Key *walk_or_create(Key &start, std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  // The path is checked as a whole before the first key is made, so a malformed one creates
  // nothing. An empty path returns `start`.
  if (!split_path(path, parts)) return nullptr;
  Key *key = &start;
  for (auto part : parts)
    key = &make_subkey(*key, part);
  return key;
}

// Writes the keys under `key` as full paths. A key is listed when it holds
// values or has no subkeys; the keys above it follow from its path.
void save_key(const Key &key, const std::string &path, json &out) {
  bool listed = !key.values.empty() || (!path.empty() && key.subkeys.empty());
  if (listed) {
    json values = json::object();
    for (auto &v : key.values)
      values[sim::utf16_to_utf8(v.name)] = value_json(v.value);
    out[path] = std::move(values);
  }
  for (auto &sub : key.subkeys) {
    std::string name = sim::utf16_to_utf8(sub->name);
    save_key(*sub, path.empty() ? name : path + "\\" + name, out);
  }
}

class RegistrySection : public sim::Section {
public:
  RegistrySection() { sim::register_section(this); }
  const char *key() const override { return "registry"; }

  // New root objects let go of the old trees. Each old handle is also released in the ledger,
  // which is asked first whether it still counts the handle as live.
  void clear() override {
    std::lock_guard<std::mutex> g(state().lock);
    for (auto &root : state().roots)
      root.key = std::make_shared<Key>();
    // A new machine: the handles of the old one are gone with it.
    for (auto &[id, handle] : state().handles)
      if (sim::ledger().is_live(sim::Resource::RegKey, id))
        sim::ledger().release(sim::Resource::RegKey, id);
    state().handles.clear();
  }

  void load(const json &value) override {
    const std::string section = key();
    if (!value.is_object()) throw sim::ProfileError(section, "must be an object of root keys");
    std::lock_guard<std::mutex> g(state().lock);
    for (auto r = value.begin(); r != value.end(); ++r) {
      const std::string root_path = sim::profile_path(section, r.key());
      Root *root = find_root(sim::utf8_to_utf16(r.key()));
      if (!root) throw sim::ProfileError(root_path, "unknown root key");
      if (!r->is_object()) throw sim::ProfileError(root_path, "must be an object of key paths");
      for (auto k = r->begin(); k != r->end(); ++k) {
        // The paths that errors name are made only for an error.
        auto key_path = [&] { return sim::profile_path(root_path, k.key()); };
        Key *key = walk_or_create(*root->key, sim::utf8_to_utf16(k.key()));
        if (!key) throw sim::ProfileError(key_path(), "malformed key path");
        if (!k->is_object()) throw sim::ProfileError(key_path(), "must be an object of values");
        for (auto v = k->begin(); v != k->end(); ++v)
          put_value(*key, sim::utf8_to_utf16(v.key()),
                    v->is_string() ? text_value(*v)
                                   : parse_value(*v, sim::profile_path(key_path(), v.key())));
      }
    }
  }

  json save() const override {
    std::lock_guard<std::mutex> g(state().lock);
    json out = json::object();
    for (auto &root : state().roots) {
      json keys = json::object();
      save_key(*root.key, "", keys);
      if (!keys.empty()) out[sim::utf16_to_utf8(root.name)] = std::move(keys);
    }
    return out;
  }
};

RegistrySection g_section;

// ---------------------------------------------------------------------------
// Handles

REGSAM granted_access(REGSAM wanted) {
  // The generic bits and the 32/64-bit view bits are taken out and the generic ones replaced by
  // registry rights. GENERIC_READ becomes KEY_READ, which includes KEY_QUERY_VALUE; a handle
  // opened with GENERIC_WRITE alone has no such right, so its queries end in ERROR_ACCESS_DENIED.
  REGSAM granted = wanted & ~(KEY_WOW64_RES | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE |
                              GENERIC_ALL | MAXIMUM_ALLOWED);
  if (wanted & (GENERIC_READ | GENERIC_EXECUTE)) granted |= KEY_READ;
  if (wanted & GENERIC_WRITE) granted |= KEY_WRITE;
  if (wanted & (GENERIC_ALL | MAXIMUM_ALLOWED)) granted |= KEY_ALL_ACCESS;
  return granted;
}

// The key behind a handle, with the access it was opened for; the caller
// holds the lock.
LSTATUS resolve(HKEY hkey, KeyPtr &key, REGSAM &access) {
  if (Root *root = find_root(hkey)) {
    key = root->key;
    access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto it = state().handles.find(hkey);
  if (it == state().handles.end()) return ERROR_INVALID_HANDLE;
  // The strong pointer keeps the key alive for the rest of the call. An expired one means the key
  // or a key above it was deleted; the handle remains in the map until it is closed.
  key = it->second->key.lock();
  if (!key) return ERROR_KEY_DELETED;
  access = it->second->access;
  return ERROR_SUCCESS;
}

HKEY new_handle(const KeyPtr &key, REGSAM access) {
  auto handle = std::make_unique<Handle>(Handle{key, access});
  // Taken before the move: the object does not move with its unique_ptr, but `handle` is null
  // afterwards.
  const void *id = handle.get();
  state().handles.emplace(id, std::move(handle));
  // Paired with the release in RegCloseKey or RegistrySection::clear. Opening a key twice gives
  // two handles, and each needs its own close.
  sim::ledger().acquire(sim::Resource::RegKey, id);
  return reinterpret_cast<HKEY>(const_cast<void *>(id));
}

// For the test accessors: the key at a full path ("HKEY_LOCAL_MACHINE\...").
Key *key_at(std::u16string_view path, bool create) {
  size_t sep = path.find(u'\\');
  Root *root = find_root(path.substr(0, sep));
  if (!root) throw std::invalid_argument("registry path must start with a root key's name");
  std::u16string_view rest = sep == std::u16string_view::npos ? u"" : path.substr(sep + 1);
  if (create) {
    Key *key = walk_or_create(*root->key, rest);
    if (!key) throw std::invalid_argument("malformed registry path");
    return key;
  }
  // A copy, because find_path moves its argument down the tree; passing root->key would replace
  // the root itself.
  KeyPtr key = root->key;
  if (find_path(key, rest) != ERROR_SUCCESS) return nullptr;
  // The local pointer ends here, but the tree still owns the key. The result is valid while the
  // caller holds the lock and does not delete the key.
  return key.get();
}

} // namespace

// ---------------------------------------------------------------------------
// Registry calls

extern "C" LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions,
                                        REGSAM samDesired, PHKEY phkResult) {
  if (auto f = sim::fault("RegOpenKeyExW")) return LSTATUS(f->result);
  // Comes before the guard: the registry section's own methods take the same lock, so loading a
  // profile with it held would deadlock.
  sim::ensure_loaded();
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (ulOptions & ~DWORD(REG_OPTION_OPEN_LINK)) return ERROR_INVALID_PARAMETER;

  std::lock_guard<std::mutex> g(state().lock);
  KeyPtr key;
  REGSAM parent_access = 0;
  if (LSTATUS status = resolve(hKey, key, parent_access); status != ERROR_SUCCESS) return status;
  std::u16string_view path = lpSubKey ? std::u16string_view(lpSubKey) : std::u16string_view();
  // A predefined key opened without a path is returned as it is: no entry in the map or the
  // ledger, and RegCloseKey accepts it. On an ordinary handle an empty path goes on and gives a
  // second handle on the same key.
  if (path.empty() && find_root(hKey)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  if (!path.empty() && path.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (LSTATUS status = find_path(key, path); status != ERROR_SUCCESS) return status;
  *phkResult = new_handle(key, granted_access(samDesired));
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                           LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (auto f = sim::fault("RegQueryValueExW")) return LSTATUS(f->result);
  sim::ensure_loaded();
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;

  std::lock_guard<std::mutex> g(state().lock);
  KeyPtr key;
  REGSAM access = 0;
  if (LSTATUS status = resolve(hKey, key, access); status != ERROR_SUCCESS) return status;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const NamedValue *value =
      find_value(*key, lpValueName ? std::u16string_view(lpValueName) : std::u16string_view());
  if (!value) return ERROR_FILE_NOT_FOUND;

  const auto &data = value->value.data;
  DWORD size = DWORD(data.size());
  // Written before the size is checked, so a caller whose buffer is too small still learns the
  // type.
  if (lpType) *lpType = value->value.type;
  if (!lpcbData) return ERROR_SUCCESS;
  // A string "abc" has 8 bytes with its NUL: a buffer of 6 gets ERROR_MORE_DATA, the size 8 and no
  // data. Without a buffer the same size comes with ERROR_SUCCESS.
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  // Empty data may have a null pointer, which memcpy must not be given even for zero bytes.
  if (lpData && size) std::memcpy(lpData, data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (auto f = sim::fault("RegCloseKey")) return LSTATUS(f->result);
  if (is_predefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(state().lock);
  // Looked up directly and not through resolve, so a handle whose key was deleted can still be
  // closed.
  auto it = state().handles.find(hKey);
  if (it == state().handles.end()) return ERROR_INVALID_HANDLE;
  // Must come before the erase, which destroys the entry that `it` refers to.
  sim::ledger().release(sim::Resource::RegKey, it->first);
  state().handles.erase(it);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Test accessors

namespace sim::registry {

void create_key(std::u16string_view path) {
  sim::ensure_loaded();
  std::lock_guard<std::mutex> g(state().lock);
  key_at(path, true);
}

void set_value(std::u16string_view path, std::u16string_view name, uint32_t type,
               std::vector<uint8_t> data) {
  sim::ensure_loaded();
  std::lock_guard<std::mutex> g(state().lock);
  // key_at with `create` either returns a key or throws std::invalid_argument, so the result needs
  // no null check.
  put_value(*key_at(path, true), name, Value{type, std::move(data)});
}

void set_string(std::u16string_view path, std::u16string_view name, std::u16string_view text,
                uint32_t type) {
  set_value(path, name, type, string_data(text));
}

void set_dword(std::u16string_view path, std::u16string_view name, uint32_t value) {
  set_value(path, name, REG_DWORD, little_endian(value, 4));
}

void set_qword(std::u16string_view path, std::u16string_view name, uint64_t value) {
  set_value(path, name, REG_QWORD, little_endian(value, 8));
}

// The value is copied under the lock, so later changes do not reach it. A missing key or value
// gives nullopt; an unknown root name throws.
std::optional<Value> get_value(std::u16string_view path, std::u16string_view name) {
  sim::ensure_loaded();
  std::lock_guard<std::mutex> g(state().lock);
  Key *key = key_at(path, false);
  if (!key) return std::nullopt;
  const NamedValue *v = find_value(*key, name);
  if (!v) return std::nullopt;
  return v->value;
}

bool delete_value(std::u16string_view path, std::u16string_view name) {
  sim::ensure_loaded();
  std::lock_guard<std::mutex> g(state().lock);
  Key *key = key_at(path, false);
  return key && erase_named(key->values, name);
}

bool delete_key(std::u16string_view path) {
  sim::ensure_loaded();
  std::lock_guard<std::mutex> g(state().lock);
  size_t sep = path.rfind(u'\\');
  if (sep == std::u16string_view::npos) return false; // a root stays
  Key *parent = key_at(path.substr(0, sep), false);
  return parent && erase_subkey(*parent, path.substr(sep + 1));
}

// Handles on deleted keys count until they are closed; predefined keys do not count.
long open_handles() {
  std::lock_guard<std::mutex> g(state().lock);
  return long(state().handles.size());
}

} // namespace sim::registry
