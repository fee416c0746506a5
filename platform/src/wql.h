// WQL, the query language of WMI: the data queries the stand-in answers.
//
//   query      := SELECT ( '*' | name { ',' name } ) FROM name [ WHERE condition ]
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' condition ')' | comparison
//   comparison := name IS [ NOT ] NULL
//               | name op literal | literal op name
//   op         := '=' | '!=' | '<>' | '<' | '>' | '<=' | '>='
//   literal    := string | number | TRUE | FALSE
//
// Keywords and names are case-insensitive; strings are quoted with ' or "
// and take backslash escapes. Private to the platform library.
#pragma once

#include "wmi_repository.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::wmi::wql {

enum class Op { Eq, Ne, Lt, Gt, Le, Ge };

struct Literal {
  enum Kind { String, Integer, Real, Boolean } kind = String;
  std::u16string text; // the string, or the number as written
  bool negative = false;
  uint64_t magnitude = 0; // Integer
  double real = 0;        // Real
  bool boolean = false;   // Boolean
};

struct Condition {
  enum Kind { And, Or, Not, Compare, IsNull, IsNotNull } kind = Compare;
  std::unique_ptr<Condition> left, right; // And, Or: both; Not: left
  std::string property;                   // Compare, IsNull, IsNotNull
  Op op = Op::Eq;
  Literal literal;
  // Set by bind(): the property's type and the literal in a comparable form.
  Type type;
  std::u16string folded; // textual properties
  __int128 integer = 0;  // integer and boolean properties
  double real = 0;       // real properties
};

struct Query {
  bool all = false;
  std::vector<std::string> properties; // as written; as declared after bind()
  std::string cls;
  std::unique_ptr<Condition> where;
};

// Parses the text; S_OK or WBEM_E_INVALID_QUERY.
HRESULT parse(std::u16string_view text, Query &query);

// Resolves property names against the class and converts each literal to the
// type of the property it is compared with. WBEM_E_INVALID_QUERY for an
// unknown property, an array in a condition or a literal that cannot be
// compared with its property.
HRESULT bind(Query &query, const detail::ClassDef &cls);

// Whether the instance satisfies the bound condition (null: every instance).
bool matches(const Condition *where, const Properties &instance);

// The rows of the table that the bound condition can hold for, in order: the
// rows an index gives for an equality or inequality that the condition
// requires (one of its AND chain), or nullopt when no index narrows them
// (every row is a candidate). Each candidate must still be matched.
std::optional<detail::Table::Positions> candidates(const Condition *where,
                                                   const detail::Table &table);

} // namespace sim::wmi::wql
