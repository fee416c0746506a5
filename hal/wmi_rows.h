// The library's own modules' way through CWMI: the namespaces they read, and
// row-by-row reads. The exported joins (SelectStrA, SelectStrB) leave out a
// row whose value cannot be read, so the place of every later value moves;
// these keep each row in its place.
#pragma once

#include <hal/wmi.h>

#include <optional>
#include <vector>

inline constexpr WCHAR kCimv2[] = TEXT("ROOT\\CIMV2");
inline constexpr WCHAR kWmiRoot[] = TEXT("ROOT\\WMI");

class CWMIRows {
public:
  // The string property of every row of the query, in enumeration order; a
  // row whose value cannot be read, is NULL or is no string is nullopt.
  static std::vector<std::optional<WString>> SelectStrRows(CWMI &wmi, const WString &strQuery,
                                                           const WString &strProperty);
};
