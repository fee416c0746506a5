#include "profile_form.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {
namespace {

bool kept_always(const std::string &key, bool top) {
  return key.starts_with("_") || (top && key == "base");
}

} // namespace

// `now` in the form of `written`, the text a profile gave for a value that
// read as `before` when the profile loaded. What did not change stays as it
// was written; objects keep the keys they were written with (comments
// among them) and gain what changed among the keys they left to the
// defaults; lists of the same length are kept item by item. A written key
// the sections do not save (another form of the same content, such as an
// SMBIOS "file" beside the "structures" a section saves) stays unless
// something it could have stood for changed; one they saved at load and no
// longer do is dropped.
ordered_json keep_form(const ordered_json *written, const json &before, const json &now, bool top) {
  if (written && before == now) return *written;
  if (now.is_object() && before.is_object() && (!written || written->is_object())) {
    ordered_json out = written ? *written : ordered_json::object();
    bool gained = false;
    for (auto it = now.begin(); it != now.end(); ++it) {
      auto was = before.find(it.key());
      const json &was_value = was != before.end() ? *was : json();
      if (written && written->contains(it.key())) {
        out[it.key()] = keep_form(&(*written)[it.key()], was_value, *it);
      } else if (was == before.end() || *was != *it) {
        out[it.key()] = keep_form(nullptr, was_value, *it);
        gained = true;
      }
    }
    if (written)
      for (auto it = written->begin(); it != written->end(); ++it) {
        if (kept_always(it.key(), top) || now.contains(it.key())) continue;
        if (gained || before.contains(it.key())) out.erase(it.key());
      }
    return out;
  }
  if (written && written->is_array() && now.is_array() && before.is_array() &&
      written->size() == now.size() && before.size() == now.size()) {
    ordered_json out = ordered_json::array();
    for (size_t i = 0; i < now.size(); ++i)
      out.push_back(keep_form(&(*written)[i], before[i], now[i]));
    return out;
  }
  return ordered_json(now);
}

namespace {

// Where each value of a JSON text lies: [begin, end) of its text, and for an
// object its members (key, where the key starts, the value), for an array
// its items.
struct Span {
  size_t begin = 0, end = 0;
  std::vector<std::pair<std::string, size_t>> keys;
  std::vector<Span> children; // an object's member values, or an array's items
};

// Follows a text the JSON parser accepted (comments allowed). A text it
// cannot follow ends the scan (nothing is kept then).
class Scanner {
public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<Span> document() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    std::optional<Span> root = value();
    return ok_ ? root : std::nullopt;
  }

private:
  std::optional<Span> value() {
    skip_space();
    if (!ok_ || at_ >= text_.size()) return fail();
    Span span;
    span.begin = at_;
    char c = text_[at_];
    if (c == '{')
      members(span);
    else if (c == '[')
      items(span);
    else if (c == '"')
      string();
    else
      while (at_ < text_.size() &&
             std::string_view(",]} \t\r\n/").find(text_[at_]) == std::string_view::npos)
        ++at_;
    span.end = at_;
    if (!ok_ || span.end == span.begin) return fail();
    return span;
  }

  void members(Span &span) {
    ++at_;
    if (closes('}')) return;
    for (;;) {
      size_t key_begin = at_;
      if (!string()) return;
      std::string key;
      try {
        key = json::parse(text_.substr(key_begin, at_ - key_begin)).get<std::string>();
      } catch (const json::exception &) {
        return fail_void();
      }
      skip_space();
      if (at_ >= text_.size() || text_[at_] != ':') return fail_void();
      ++at_;
      std::optional<Span> v = value();
      if (!v) return;
      span.keys.emplace_back(std::move(key), key_begin);
      span.children.push_back(std::move(*v));
      if (!next('}')) return;
    }
  }

  void items(Span &span) {
    ++at_;
    if (closes(']')) return;
    for (;;) {
      std::optional<Span> v = value();
      if (!v) return;
      span.children.push_back(std::move(*v));
      if (!next(']')) return;
    }
  }

  // Whether the container ends here (consumed).
  bool closes(char close) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != close) return false;
    ++at_;
    return true;
  }

  // After a member or item: true at a comma (consumed) before the next one;
  // false at the container's end (consumed) or broken text.
  bool next(char close) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      skip_space();
      return true;
    }
    if (at_ < text_.size() && text_[at_] == close) {
      ++at_;
      return false;
    }
    return fail_bool();
  }

  bool string() {
    if (at_ >= text_.size() || text_[at_] != '"') return fail_bool();
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return fail_bool();
  }

  void skip_space() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_, 2) == "/*") {
        size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return fail_void();
        at_ = end + 2;
      } else {
        return;
      }
    }
  }

  std::optional<Span> fail() {
    ok_ = false;
    return std::nullopt;
  }
  void fail_void() { ok_ = false; }
  bool fail_bool() {
    ok_ = false;
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Edit {
  size_t begin, end;
  std::string text;
};

// The leading white space of the line `at` lies on.
std::string_view indent_at(std::string_view text, size_t at) {
  size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
  line = line == std::string_view::npos ? 0 : line + 1;
  size_t end = line;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
    ++end;
  return text.substr(line, end - line);
}

// `value` as the text of a value whose line is indented by `indent`.
std::string value_text(const ordered_json &value, std::string_view indent) {
  std::string dumped = value.dump(2);
  std::string out;
  for (char c : dumped) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

class Patcher {
  static constexpr size_t npos = std::string_view::npos;

public:
  explicit Patcher(std::string_view text) : text_(text) {}

  void value(const Span &span, const ordered_json &written, const json &before, const json &now,
             bool top = false) {
    if (before == now) return;
    if (object(span, written, before, now, top)) return;
    if (written.is_array() && now.is_array() && before.is_array() && written.size() == now.size() &&
        before.size() == now.size() && span.children.size() == now.size()) {
      for (size_t i = 0; i < now.size(); ++i)
        value(span.children[i], written[i], before[i], now[i]);
      return;
    }
    replace(span, keep_form(&written, before, now, top));
  }

  std::string apply() {
    std::sort(edits_.begin(), edits_.end(),
              [](const Edit &a, const Edit &b) { return a.begin > b.begin; });
    std::string out(text_);
    for (const Edit &e : edits_)
      out.replace(e.begin, e.end - e.begin, e.text);
    return out;
  }

private:
  // An object changed member by member: the members that changed are
  // written anew, the ones it gains are added after its last member. One
  // that must go takes the whole object with it (written anew).
  bool object(const Span &span, const ordered_json &written, const json &before, const json &now,
              bool top) {
    if (!written.is_object() || !now.is_object() || !before.is_object()) return false;
    if (span.keys.size() != written.size()) return false; // repeated keys
    ordered_json formed = keep_form(&written, before, now, top);
    for (auto it = written.begin(); it != written.end(); ++it)
      if (!formed.contains(it.key())) {
        replace(span, formed);
        return true;
      }
    std::vector<std::pair<std::string, const ordered_json *>> gained;
    for (auto it = formed.begin(); it != formed.end(); ++it) {
      auto member = std::find_if(span.keys.begin(), span.keys.end(),
                                 [&](const auto &k) { return k.first == it.key(); });
      if (member == span.keys.end()) {
        gained.emplace_back(it.key(), &*it);
        continue;
      }
      auto is = now.find(it.key());
      if (is == now.end()) continue; // a key the sections do not save, kept as written
      const Span &child = span.children[size_t(member - span.keys.begin())];
      auto was = before.find(it.key());
      value(child, written[it.key()], was != before.end() ? *was : json(), *is);
    }
    if (gained.empty()) return true;
    if (span.keys.empty()) {
      replace(span, formed);
      return true;
    }
    // The indentation of the last member, or one step in from the object's
    // own line when its members share that line.
    size_t last_key = span.keys.back().second;
    bool one_line = text_.substr(span.begin, last_key - span.begin).find('\n') == npos;
    std::string indent(indent_at(text_, one_line ? span.begin : last_key));
    if (one_line) indent += "  ";
    std::string added;
    for (auto &[key, v] : gained)
      added += ",\n" + indent + json(key).dump() + ": " + value_text(*v, indent);
    size_t after = span.children.back().end;
    edits_.push_back(Edit{after, after, std::move(added)});
    return true;
  }

  void replace(const Span &span, const ordered_json &value) {
    edits_.push_back(Edit{span.begin, span.end, value_text(value, indent_at(text_, span.begin))});
  }

  std::string_view text_;
  std::vector<Edit> edits_;
};

} // namespace

std::optional<std::string> keep_text(const std::string &text, const ordered_json &written,
                                     const json &before, const json &now) {
  std::optional<Span> root = Scanner(text).document();
  if (!root) return std::nullopt;
  Patcher patcher(text);
  patcher.value(*root, written, before, now, /*top=*/true);
  return patcher.apply();
}

} // namespace sim
