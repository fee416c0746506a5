// WQL: the lexer, a recursive-descent parser for the grammar in wql.h, the
// binding of names and literals to a class, and the evaluation of conditions
// against instances.
#include "wql.h"

#include <sim/text.h>

#include <wbemidl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim::wmi::wql {
namespace {

using detail::fold;
using detail::is_integer;
using detail::is_textual;
using detail::name_char;
using detail::name_start;

// ---- Lexer ------------------------------------------------------------------

struct Token {
  enum Kind { End, Name, String, Number, Star, Comma, LParen, RParen, Operator } kind = End;
  std::u16string text; // names, strings (unescaped) and numbers as written
  Op op = Op::Eq;
};

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

class Lexer {
public:
  explicit Lexer(std::u16string_view text) : t_(text) {}

  // False on text that is no token.
  bool next(Token &tok) {
    while (i_ < t_.size() && is_space(t_[i_]))
      ++i_;
    tok = Token{};
    if (i_ == t_.size()) return true;
    char16_t c = t_[i_];
    if (name_start(c)) return name(tok);
    if (is_digit(c) || ((c == u'-' || c == u'+') && i_ + 1 < t_.size() && is_digit(t_[i_ + 1])))
      return number(tok);
    if (c == u'\'' || c == u'"') return string(tok);
    ++i_;
    switch (c) {
    case u'*': tok.kind = Token::Star; return true;
    case u',': tok.kind = Token::Comma; return true;
    case u'(': tok.kind = Token::LParen; return true;
    case u')': tok.kind = Token::RParen; return true;
    case u'=': return op(tok, Op::Eq);
    case u'!':
      if (!take(u'=')) return false;
      return op(tok, Op::Ne);
    case u'<':
      if (take(u'>')) return op(tok, Op::Ne);
      if (take(u'=')) return op(tok, Op::Le);
      return op(tok, Op::Lt);
    case u'>':
      if (take(u'=')) return op(tok, Op::Ge);
      return op(tok, Op::Gt);
    default: return false;
    }
  }

private:
  bool take(char16_t c) {
    if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
    return false;
  }
  static bool op(Token &tok, Op o) {
    tok.kind = Token::Operator;
    tok.op = o;
    return true;
  }
  bool name(Token &tok) {
    size_t start = i_;
    while (i_ < t_.size() && name_char(t_[i_]))
      ++i_;
    tok.kind = Token::Name;
    tok.text = t_.substr(start, i_ - start);
    return true;
  }
  bool number(Token &tok) {
    size_t start = i_++;
    while (i_ < t_.size() && is_digit(t_[i_]))
      ++i_;
    if (i_ + 1 < t_.size() && t_[i_] == u'.' && is_digit(t_[i_ + 1])) {
      ++i_;
      while (i_ < t_.size() && is_digit(t_[i_]))
        ++i_;
    }
    if (i_ < t_.size() && name_char(t_[i_])) return false; // 12abc
    tok.kind = Token::Number;
    tok.text = t_.substr(start, i_ - start);
    return true;
  }
  bool string(Token &tok) {
    char16_t quote = t_[i_++];
    tok.kind = Token::String;
    while (i_ < t_.size()) {
      char16_t c = t_[i_++];
      if (c == quote) return true;
      if (c == u'\\') {
        if (i_ == t_.size()) return false;
        c = t_[i_++];
      }
      tok.text += c;
    }
    return false; // unterminated
  }

  std::u16string_view t_;
  size_t i_ = 0;
};

// ---- Parser -----------------------------------------------------------------

class Parser {
public:
  explicit Parser(std::u16string_view text) : lex_(text) {}

  bool query(Query &q) {
    if (!advance() || !keyword("SELECT")) return false;
    if (tok_.kind == Token::Star) {
      q.all = true;
      if (!advance()) return false;
    } else {
      do {
        if (tok_.kind == Token::Comma && !advance()) return false;
        std::string name;
        if (!property_name(name)) return false;
        q.properties.push_back(name);
      } while (tok_.kind == Token::Comma);
    }
    if (!keyword("FROM") || !property_name(q.cls)) return false;
    if (is_keyword("WHERE")) {
      if (!advance()) return false;
      q.where = condition();
      if (!q.where) return false;
    }
    return tok_.kind == Token::End;
  }

private:
  bool advance() { return lex_.next(tok_); }

  bool is_keyword(const char *word) const {
    return tok_.kind == Token::Name && same_name(utf16_to_utf8(tok_.text), word);
  }
  bool keyword(const char *word) { return is_keyword(word) && advance(); }

  static bool reserved(std::string_view name) {
    for (const char *w :
         {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IS", "NULL", "TRUE", "FALSE"})
      if (same_name(name, w)) return true;
    return false;
  }

  bool property_name(std::string &out) {
    if (tok_.kind != Token::Name) return false;
    out = utf16_to_utf8(tok_.text);
    if (reserved(out)) return false;
    return advance();
  }

  std::unique_ptr<Condition> condition() { return chain(Condition::Or, "OR", &Parser::term); }

  std::unique_ptr<Condition> term() { return chain(Condition::And, "AND", &Parser::factor); }

  // operand { word operand }, joined from the left.
  std::unique_ptr<Condition> chain(Condition::Kind kind, const char *word,
                                   std::unique_ptr<Condition> (Parser::*operand)()) {
    auto left = (this->*operand)();
    while (left && is_keyword(word)) {
      if (!advance()) return nullptr;
      auto right = (this->*operand)();
      if (!right) return nullptr;
      left = join(kind, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Condition> factor() {
    if (is_keyword("NOT")) {
      if (!advance()) return nullptr;
      auto inner = factor();
      if (!inner) return nullptr;
      return join(Condition::Not, std::move(inner), nullptr);
    }
    if (tok_.kind == Token::LParen) {
      if (!advance()) return nullptr;
      auto inner = condition();
      if (!inner || tok_.kind != Token::RParen || !advance()) return nullptr;
      return inner;
    }
    return comparison();
  }

  std::unique_ptr<Condition> comparison() {
    auto c = std::make_unique<Condition>();
    Literal lit;
    if (literal(lit)) {
      // literal op name: the same comparison seen from the property's side.
      if (tok_.kind != Token::Operator) return nullptr;
      Op o = tok_.op;
      if (!advance() || !property_name(c->property)) return nullptr;
      c->op = mirror(o);
      c->literal = lit;
      return c;
    }
    if (!ok_ || !property_name(c->property)) return nullptr;
    if (is_keyword("IS")) {
      if (!advance()) return nullptr;
      c->kind = Condition::IsNull;
      if (is_keyword("NOT")) {
        c->kind = Condition::IsNotNull;
        if (!advance()) return nullptr;
      }
      if (!keyword("NULL")) return nullptr;
      return c;
    }
    if (tok_.kind != Token::Operator) return nullptr;
    c->op = tok_.op;
    if (!advance() || !literal(c->literal)) return nullptr;
    return c;
  }

  // Reads a literal if the token is one; sets ok_ false on a lexer error.
  bool literal(Literal &lit) {
    if (tok_.kind == Token::String) {
      lit.kind = Literal::String;
      lit.text = tok_.text;
    } else if (tok_.kind == Token::Number) {
      lit.text = tok_.text;
      if (tok_.text.find(u'.') != std::u16string::npos) {
        lit.kind = Literal::Real;
        lit.real = std::strtod(utf16_to_utf8(tok_.text).c_str(), nullptr);
      } else {
        lit.kind = Literal::Integer;
        if (!detail::parse_decimal(tok_.text, lit.negative, lit.magnitude)) return ok_ = false;
      }
    } else if (is_keyword("TRUE") || is_keyword("FALSE")) {
      lit.kind = Literal::Boolean;
      lit.boolean = is_keyword("TRUE");
      lit.text = tok_.text;
    } else {
      return false;
    }
    ok_ = advance();
    return ok_;
  }

  static Op mirror(Op o) {
    switch (o) {
    case Op::Lt: return Op::Gt;
    case Op::Gt: return Op::Lt;
    case Op::Le: return Op::Ge;
    case Op::Ge: return Op::Le;
    default: return o;
    }
  }

  static std::unique_ptr<Condition> join(Condition::Kind kind, std::unique_ptr<Condition> a,
                                         std::unique_ptr<Condition> b) {
    auto c = std::make_unique<Condition>();
    c->kind = kind;
    c->left = std::move(a);
    c->right = std::move(b);
    return c;
  }

  Lexer lex_;
  Token tok_;
  bool ok_ = true;
};

// ---- Binding ------------------------------------------------------------------

__int128 signed_value(bool negative, uint64_t magnitude) {
  return negative ? -__int128(magnitude) : __int128(magnitude);
}

bool bind_literal(Condition &c) {
  const Literal &lit = c.literal;
  int32_t base = c.type.base;
  if (is_textual(base)) {
    if (lit.kind == Literal::Boolean) return false;
    c.folded = fold(lit.text);
    return true;
  }
  if (base == 11) {
    if (lit.kind == Literal::Boolean) {
      c.integer = lit.boolean;
    } else if (lit.kind == Literal::Integer) {
      c.integer = lit.magnitude != 0;
    } else if (lit.kind == Literal::String) {
      auto b = detail::value_from_text(c.type, lit.text);
      if (!b) return false;
      c.integer = *b->as_bool();
    } else {
      return false;
    }
    return true;
  }
  if (is_integer(base)) {
    if (lit.kind == Literal::Integer) {
      c.integer = signed_value(lit.negative, lit.magnitude);
      return true;
    }
    if (lit.kind == Literal::String) {
      // WMI converts a quoted number to the property's type: Level='3'.
      bool negative;
      uint64_t magnitude;
      if (!detail::parse_decimal(lit.text, negative, magnitude)) return false;
      c.integer = signed_value(negative, magnitude);
      return true;
    }
    return false;
  }
  if (base == 4 || base == 5) {
    if (lit.kind == Literal::Integer) {
      c.real = double(signed_value(lit.negative, lit.magnitude));
      return true;
    }
    if (lit.kind == Literal::Real) {
      c.real = lit.real;
      return true;
    }
    if (lit.kind == Literal::String) {
      auto v = detail::value_from_text(c.type, lit.text);
      if (!v) return false;
      c.real = std::get<double>(v->elements()[0]);
      return true;
    }
  }
  return false;
}

HRESULT bind_condition(Condition &c, const detail::ClassDef &cls) {
  if (c.kind == Condition::And || c.kind == Condition::Or || c.kind == Condition::Not) {
    HRESULT hr = bind_condition(*c.left, cls);
    if (hr != S_OK || !c.right) return hr;
    return bind_condition(*c.right, cls);
  }
  const detail::PropertyDecl *p = cls.find(c.property);
  if (!p) return WBEM_E_INVALID_QUERY;
  c.property = p->name;
  c.type = p->type;
  if (c.kind != Condition::Compare) return S_OK;
  if (p->type.array || !bind_literal(c)) return WBEM_E_INVALID_QUERY;
  return S_OK;
}

// ---- Evaluation ---------------------------------------------------------------

template <class T> int order(const T &a, const T &b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool holds(Op op, int cmp) {
  switch (op) {
  case Op::Eq: return cmp == 0;
  case Op::Ne: return cmp != 0;
  case Op::Lt: return cmp < 0;
  case Op::Gt: return cmp > 0;
  case Op::Le: return cmp <= 0;
  case Op::Ge: return cmp >= 0;
  }
  return false;
}

// A comparison with a NULL property value is false, whatever the operator.
bool compare(const Condition &c, const Value &v) {
  if (v.is_null() || v.elements().empty()) return false;
  const Value::Scalar &s = v.elements()[0];
  if (auto *text = std::get_if<std::u16string>(&s))
    return holds(c.op, order(fold(*text), c.folded));
  if (auto *b = std::get_if<bool>(&s)) return holds(c.op, order<__int128>(*b ? 1 : 0, c.integer));
  if (auto *i = std::get_if<int64_t>(&s)) return holds(c.op, order<__int128>(*i, c.integer));
  if (auto *u = std::get_if<uint64_t>(&s)) return holds(c.op, order<__int128>(*u, c.integer));
  if (auto *d = std::get_if<double>(&s)) return holds(c.op, order(*d, c.real)) && !std::isnan(*d);
  return false;
}

} // namespace

HRESULT parse(std::u16string_view text, Query &query) {
  query = Query{};
  Parser p(text);
  if (!p.query(query)) return WBEM_E_INVALID_QUERY;
  return S_OK;
}

HRESULT bind(Query &query, const detail::ClassDef &cls) {
  std::vector<std::string> names;
  for (const auto &name : query.properties) {
    if (name.rfind("__", 0) == 0) continue; // system properties are always there
    const detail::PropertyDecl *p = cls.find(name);
    if (!p) return WBEM_E_INVALID_QUERY;
    bool seen = false;
    for (const auto &n : names)
      seen = seen || same_name(n, p->name);
    if (!seen) names.push_back(p->name);
  }
  query.properties = names;
  if (!query.where) return S_OK;
  return bind_condition(*query.where, cls);
}

bool matches(const Condition *c, const Properties &instance) {
  if (!c) return true;
  switch (c->kind) {
  case Condition::And: return matches(c->left.get(), instance) && matches(c->right.get(), instance);
  case Condition::Or: return matches(c->left.get(), instance) || matches(c->right.get(), instance);
  case Condition::Not: return !matches(c->left.get(), instance);
  default: break;
  }
  auto it = instance.find(c->property);
  bool null = it == instance.end() || it->second.is_null();
  if (c->kind == Condition::IsNull) return null;
  if (c->kind == Condition::IsNotNull) return !null;
  return !null && compare(*c, it->second);
}

// The index key (see detail::index_key) of the values that satisfy an
// equality, or that an inequality leaves out; nullopt for a condition of
// another kind.
static std::optional<std::u16string> equality_key(const Condition &c) {
  if (c.kind != Condition::Compare || (c.op != Op::Eq && c.op != Op::Ne) || c.type.array)
    return std::nullopt;
  if (is_textual(c.type.base)) return c.folded;
  if (!is_integer(c.type.base) && c.type.base != 11) return std::nullopt;
  __int128 v = c.integer;
  bool negative = v < 0;
  unsigned __int128 magnitude = negative ? -(unsigned __int128)v : (unsigned __int128)v;
  std::u16string digits;
  do {
    digits.insert(digits.begin(), char16_t(u'0' + int(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? u"-" + digits : digits;
}

// The rows of every other value than the key's (NULLs never satisfy an
// inequality), in order.
static std::optional<detail::Table::Positions>
others(const detail::Table &table, const std::string &property, const std::u16string &key) {
  auto files = table.index.find(property);
  if (files == table.index.end()) return std::nullopt;
  detail::Table::Positions out;
  for (const auto &[value, rows] : files->second)
    if (value != key) out.insert(out.end(), rows.begin(), rows.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<detail::Table::Positions> candidates(const Condition *c, const detail::Table &table) {
  if (!c || !table.indexed) return std::nullopt;
  if (c->kind == Condition::And) {
    auto left = candidates(c->left.get(), table);
    auto right = candidates(c->right.get(), table);
    if (!left || !right) return left ? left : right;
    return left->size() <= right->size() ? left : right;
  }
  auto key = equality_key(*c);
  if (!key) return std::nullopt;
  if (c->op == Op::Ne) return others(table, c->property, *key);
  const detail::Table::Positions *rows = table.find(c->property, *key);
  if (!rows) return std::nullopt;
  return *rows;
}

} // namespace sim::wmi::wql
