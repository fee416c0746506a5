// Row-by-row reads through CWMI for the library's own modules. The exported
// joins (SelectStrA, SelectStrB) leave out a row whose value cannot be read,
// so the place of every later value moves; these keep each row in its place.
#pragma once

#include <hal/wmi.h>

#include <optional>
#include <vector>

class CWMIRows {
public:
  // The string property of every row of the query, in enumeration order; a
  // row whose value cannot be read, is NULL or is no string is nullopt.
  static std::vector<std::optional<WString>> SelectStrRows(CWMI &wmi, const WString &strQuery,
                                                           const WString &strProperty);
};
