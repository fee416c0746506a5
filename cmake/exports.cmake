# The library's export lists (hal/exports/*.txt, format in hal/exports/README).
# Usable from a project and from a `cmake -P` script.
#
# hal_read_exports(<dir> <c_var> <alias_var> <cxx_var>)
#   c_var:     C names that are functions of their own (HalInit)
#   alias_var: C names that are another name of an existing one, as NEW=EXISTING
#   cxx_var:   C++ names, qualified, without parameters (CWMI::SelectStr)
function(hal_read_exports dir c_var alias_var cxx_var)
  file(GLOB lists ${dir}/*.txt)
  list(SORT lists)
  set(c_names)
  set(alias_names)
  set(cxx_names)
  foreach(list_file IN LISTS lists)
    file(STRINGS ${list_file} lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      if(line MATCHES "::")
        list(APPEND cxx_names "${line}")
      elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([A-Za-z_][A-Za-z0-9_]*)$")
        list(APPEND alias_names "${line}")
      elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        list(APPEND c_names "${line}")
      else()
        message(FATAL_ERROR "${list_file}: not an export name: '${line}'")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES c_names)
  list(REMOVE_DUPLICATES alias_names)
  list(REMOVE_DUPLICATES cxx_names)
  set(${c_var} "${c_names}" PARENT_SCOPE)
  set(${alias_var} "${alias_names}" PARENT_SCOPE)
  set(${cxx_var} "${cxx_names}" PARENT_SCOPE)
endfunction()

# Every name a reader of the export table should find: the C names, the new
# names of the aliases, and the C++ names.
function(hal_expected_exports dir out_var)
  hal_read_exports(${dir} c_names alias_names cxx_names)
  set(names ${c_names} ${cxx_names})
  foreach(alias IN LISTS alias_names)
    string(REGEX REPLACE "=.*" "" new_name "${alias}")
    list(APPEND names ${new_name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# Writes the module-definition file of <library>.dll: the C names and the
# aliases. The C++ names are exported by __declspec(dllexport) on their
# classes and functions.
function(hal_write_def dir library def_file)
  hal_read_exports(${dir} c_names alias_names cxx_names)
  set(text "LIBRARY ${library}.dll\nEXPORTS\n")
  foreach(name IN LISTS c_names alias_names)
    string(APPEND text "  ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${text}" @ONLY)
endfunction()

# Writes the version script of libhalcore.so: the C names, the new names of
# the aliases and the C++ names are global, everything else local. A C++ name
# is matched with its parameters (CWMI::SelectStr*), and each class named
# keeps its typeinfo and vtable. Without it, the instances of the standard
# library's templates that a compiler leaves out of line would be exported
# too, since the standard headers give them default visibility.
function(hal_write_version_script dir script_file)
  hal_read_exports(${dir} c_names alias_names cxx_names)
  set(text "{\n  global:\n")
  foreach(name IN LISTS c_names)
    string(APPEND text "    ${name};\n")
  endforeach()
  foreach(alias IN LISTS alias_names)
    string(REGEX REPLACE "=.*" "" new_name "${alias}")
    string(APPEND text "    ${new_name};\n")
  endforeach()
  string(APPEND text "    extern \"C++\" {\n")
  set(classes)
  foreach(name IN LISTS cxx_names)
    # A pattern holds no "~" or "=": any one character stands in for them.
    string(REGEX REPLACE "[^A-Za-z0-9_:]" "?" pattern "${name}")
    string(APPEND text "      ${pattern}*;\n")
    string(REGEX REPLACE "::[^:]*$" "" scope "${name}")
    list(APPEND classes "${scope}")
  endforeach()
  list(REMOVE_DUPLICATES classes)
  foreach(class IN LISTS classes)
    foreach(data IN ITEMS "typeinfo for" "typeinfo name for" "vtable for")
      string(APPEND text "      \"${data} ${class}\";\n")
    endforeach()
  endforeach()
  string(APPEND text "    };\n  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${text}" @ONLY)
endfunction()
