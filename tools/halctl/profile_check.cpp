#include "profile_check.h"

#include <sim/machine.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <variant>

namespace halctl {
namespace profile_check {
namespace {

namespace fs = std::filesystem;
using json = sim::json;

// A key path as its parts: object keys and list positions.
using Part = std::variant<std::string, size_t>;
using Path = std::vector<Part>;

std::string path_text(const Path &path) {
  std::string out;
  for (const Part &p : path) {
    if (const std::string *key = std::get_if<std::string>(&p))
      out += (out.empty() ? "" : ".") + *key;
    else
      out += "[" + std::to_string(std::get<size_t>(p)) + "]";
  }
  return out;
}

// Reads the loader's "PATH: PROBLEM" against the document: the longest run
// of keys and positions that exist in it, and the text after them (which
// may still name a field that is missing: ".guid: missing"). Keys may hold
// dots, so each step takes the longest key that fits.
std::pair<Path, std::string> locate(const json &doc, std::string text) {
  Path path;
  const json *at = &doc;
  for (;;) {
    if (at->is_array() && text.starts_with("[")) {
      size_t close = text.find(']');
      size_t n = 0;
      try {
        n = std::stoul(text.substr(1, close - 1));
      } catch (const std::exception &) {
        break;
      }
      if (close == std::string::npos || n >= at->size()) break;
      path.push_back(n);
      at = &(*at)[n];
      text = text.substr(close + 1);
      continue;
    }
    if (!at->is_object()) break;
    std::string rest = !path.empty() && text.starts_with(".") ? text.substr(1) : text;
    if (!path.empty() && !text.starts_with(".")) break;
    std::string best;
    bool found = false;
    for (auto &[key, value] : at->items()) {
      if (!rest.starts_with(key) || (found && key.size() <= best.size())) continue;
      char next = rest.size() > key.size() ? rest[key.size()] : ':';
      if (next == '.' || next == '[' || next == ':') best = key, found = true;
    }
    if (!found) break;
    path.push_back(best);
    at = &(*at)[best];
    text = rest.substr(best.size());
  }
  return {path, text};
}

// Takes the value at `path` out of `doc`; false when there is none.
bool remove(json &doc, const Path &path) {
  if (path.empty()) return false;
  json *parent = &doc;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const Part &p = path[i];
    parent = std::holds_alternative<size_t>(p) ? &(*parent)[std::get<size_t>(p)]
                                               : &(*parent)[std::get<std::string>(p)];
  }
  const Part &last = path.back();
  if (std::holds_alternative<size_t>(last))
    parent->erase(std::get<size_t>(last));
  else
    parent->erase(std::get<std::string>(last));
  return true;
}

// A list item taken out moves the later ones up; the path of a later
// problem is turned back into the positions of the profile as written.
struct Removal {
  Path list;
  size_t index;
};
Path as_written(Path path, const std::vector<Removal> &removals) {
  for (auto r = removals.rbegin(); r != removals.rend(); ++r) {
    if (path.size() <= r->list.size() || !std::equal(r->list.begin(), r->list.end(), path.begin()))
      continue;
    if (size_t *n = std::get_if<size_t>(&path[r->list.size()]); n && *n >= r->index) ++*n;
  }
  return path;
}

json read_part(const fs::path &file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  try {
    return json::parse(in, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::exception &e) {
    throw std::runtime_error(file.string() + ": not JSON: " + e.what());
  }
}

// The document as the loader reads it: a file, or a directory's parts merged
// in name order.
json read_profile(const std::string &path) {
  if (!fs::is_directory(path)) return read_part(path);
  std::vector<fs::path> parts;
  for (auto &entry : fs::directory_iterator(path))
    if (entry.path().extension() == ".json") parts.push_back(entry.path());
  std::sort(parts.begin(), parts.end());
  if (parts.empty()) throw std::runtime_error(path + ": the directory holds no *.json parts");
  json doc = json::object();
  for (const fs::path &p : parts)
    doc = sim::merge_profiles(std::move(doc), read_part(p));
  return doc;
}

std::vector<std::string> CheckProfile(const std::string &path) {
  json doc;
  try {
    doc = read_profile(path);
  } catch (const std::exception &e) {
    return {e.what()};
  }
  std::string directory = fs::is_directory(path) ? path : fs::path(path).parent_path().string();
  // An overlay is judged as the machine it makes; its own keys keep their
  // paths there.
  if (doc.is_object() && doc.contains("base") && doc["base"] == "default") {
    json over = doc;
    over.erase("base");
    doc = sim::merge_profiles(sim::default_profile(), over);
  }
  std::vector<std::string> problems;
  std::vector<Removal> removals;
  const std::string prefix = "machine profile: ";
  for (;;) {
    try {
      sim::load_profile(doc, directory);
      return problems;
    } catch (const std::exception &e) {
      std::string what = e.what();
      if (what.starts_with(prefix)) what = what.substr(prefix.size());
      auto [found, rest] = locate(doc, what);
      // A section that names the path itself ("devices: devices.tree[0] needs ...").
      if (found.size() == 1 && rest.starts_with(": ")) {
        auto [inner, inner_rest] = locate(doc, rest.substr(2));
        if (inner.size() > 1) found = inner, rest = inner_rest;
      }
      problems.push_back(path_text(as_written(found, removals)) + rest);
      // What is taken out: a key no section knows, itself; anything else, the
      // list item (or else the section) it belongs to, so that its other
      // fields do not turn into problems of their own ("missing").
      bool unknown = rest.starts_with(": unknown field") || rest.starts_with(": unknown section");
      if (!unknown && !found.empty()) {
        auto item = std::find_if(found.rbegin(), found.rend(),
                                 [](const Part &p) { return std::holds_alternative<size_t>(p); });
        found.erase(item == found.rend() ? found.begin() + 1 : item.base(), found.end());
      }
      if (!found.empty() && std::holds_alternative<size_t>(found.back()))
        removals.push_back({Path(found.begin(), found.end() - 1), std::get<size_t>(found.back())});
      if (!remove(doc, found)) return problems;
    }
  }
}

} // namespace
} // namespace profile_check

std::vector<std::string> check_profile(const std::string &path) {
  return profile_check::CheckProfile(path);
}

} // namespace halctl
