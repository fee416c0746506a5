# Compares a built library's export table with the export lists.
#
#   cmake -DFORMAT=elf|pe|coff -DLIBRARY=<file> -DEXPORT_LISTS=<hal/exports> \
#         -DDUMP=<nm, objdump or llvm-readobj> -DDEMANGLE=<c++filt> [-DSELFTEST=ON] \
#         -P check_exports.cmake
#
# FORMAT elf reads the dynamic symbol table (nm -D --defined-only), FORMAT pe
# the export table of a DLL (objdump -p), FORMAT coff the export table of a
# DLL of any processor, ARM64 too (llvm-readobj --coff-exports). C++ names
# are demangled and compared by qualified name without parameters; the data
# the compiler makes for an exported class (typeinfo, vtables) is not
# compared. The check fails on any name missing from the table and on any
# name the lists do not hold.
#
# With SELFTEST the check instead proves that it notices both kinds of fault:
# a listed name that is not exported, and an exported name that is not listed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/readobj_names.cmake)

foreach(var IN ITEMS FORMAT LIBRARY EXPORT_LISTS DUMP DEMANGLE)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${LIBRARY})
  message(FATAL_ERROR "check_exports: no library ${LIBRARY}")
endif()

# The output of DUMP with the given options on the library, one line per list
# entry.
function(dump_lines out_var)
  execute_process(COMMAND ${DUMP} ${ARGN} ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports: ${DUMP} failed on ${LIBRARY}")
  endif()
  string(REPLACE ";" "\\;" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Raw exported names of the library, one per list entry.
function(read_raw_exports out_var)
  if(FORMAT STREQUAL "elf")
    dump_lines(lines -D --defined-only --format=posix)
    set(names)
    foreach(line IN LISTS lines)
      # "<name> <type> [<value> [<size>]]"
      if(line MATCHES "^([^ ]+) [A-Za-z]")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    # Symbols the linker defines in every shared object.
    list(REMOVE_ITEM names _init _fini _edata _end __bss_start)
  elseif(FORMAT STREQUAL "pe")
    dump_lines(lines -p)
    set(names)
    set(in_table FALSE)
    set(seen_table FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(in_table TRUE)
        set(seen_table TRUE)
      elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ \t]+)[ \t]*$")
        list(APPEND names "${CMAKE_MATCH_1}")
      elseif(in_table AND line MATCHES "^[ \t]*$")
        set(in_table FALSE)
      endif()
    endforeach()
    if(NOT seen_table)
      # A DLL without an export table exports nothing.
      set(names)
    endif()
  elseif(FORMAT STREQUAL "coff")
    readobj_names(${DUMP} --coff-exports ${LIBRARY} names)
  else()
    message(FATAL_ERROR "check_exports: FORMAT must be elf, pe or coff")
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# "CWMI::SelectStr[abi:cxx11](wchar_t const*) const" -> "CWMI::SelectStr"
function(qualified_name demangled out_var)
  string(REGEX REPLACE "\\[abi:[^]]*\\]" "" text "${demangled}")
  string(LENGTH "${text}" length)
  set(depth 0)
  set(index 0)
  set(cut -1)
  while(index LESS length)
    string(SUBSTRING "${text}" ${index} 1 c)
    if(c STREQUAL "<")
      math(EXPR depth "${depth} + 1")
    elseif(c STREQUAL ">")
      math(EXPR depth "${depth} - 1")
    elseif(c STREQUAL "(" AND depth EQUAL 0)
      string(SUBSTRING "${text}" 0 ${index} head)
      if(NOT head MATCHES "operator$")
        set(cut ${index})
        break()
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  if(cut GREATER_EQUAL 0)
    string(SUBSTRING "${text}" 0 ${cut} text)
  endif()
  string(STRIP "${text}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The library's exports as the lists write them.
function(read_exports out_var)
  read_raw_exports(raw)
  # Demangle all names in one run, one name a line.
  string(REPLACE ";" "\n" raw_text "${raw}")
  string(RANDOM LENGTH 12 tag)
  set(raw_file ${CMAKE_CURRENT_BINARY_DIR}/check_exports_${tag}.names)
  file(WRITE ${raw_file} "${raw_text}\n")
  execute_process(COMMAND ${DEMANGLE} INPUT_FILE ${raw_file} OUTPUT_VARIABLE text
                  RESULT_VARIABLE rc)
  file(REMOVE ${raw_file})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_exports: ${DEMANGLE} failed")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" demangled_names "${text}")
  set(names)
  set(index 0)
  foreach(name IN LISTS raw)
    list(GET demangled_names ${index} demangled)
    math(EXPR index "${index} + 1")
    if(name MATCHES "^_Z")
      # Compiler-made data of an exported class.
      if(demangled MATCHES "^(typeinfo for|typeinfo name for|vtable for|VTT for|construction vtable for) ")
        continue()
      endif()
      qualified_name("${demangled}" name)
    endif()
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# missing: expected but not exported; extra: exported but not expected.
function(compare expected actual missing_var extra_var)
  set(missing ${expected})
  if(actual)
    list(REMOVE_ITEM missing ${actual})
  endif()
  set(extra ${actual})
  if(expected)
    list(REMOVE_ITEM extra ${expected})
  endif()
  set(${missing_var} "${missing}" PARENT_SCOPE)
  set(${extra_var} "${extra}" PARENT_SCOPE)
endfunction()

hal_expected_exports(${EXPORT_LISTS} expected)
read_exports(actual)
get_filename_component(library_name ${LIBRARY} NAME)

if(SELFTEST)
  # A listed name that the library lacks must be reported missing.
  set(probe "HalNoSuchExportForTheCheck")
  compare("${expected};${probe}" "${actual}" missing extra)
  if(NOT probe IN_LIST missing)
    message(FATAL_ERROR "check_exports: a listed name missing from ${library_name} went unnoticed")
  endif()
  # An exported name that no list holds must be reported extra.
  if(NOT actual)
    message(FATAL_ERROR "check_exports: ${library_name} exports nothing to test the check with")
  endif()
  list(GET actual 0 dropped)
  set(fewer ${expected})
  list(REMOVE_ITEM fewer "${dropped}")
  compare("${fewer}" "${actual}" missing extra)
  if(NOT dropped IN_LIST extra)
    message(FATAL_ERROR "check_exports: ${dropped}, exported but not listed, went unnoticed")
  endif()
  message(STATUS "check_exports: the check reports missing and extra names (${library_name})")
  return()
endif()

compare("${expected}" "${actual}" missing extra)
list(LENGTH actual count)
if(missing OR extra)
  set(report "${library_name}: the export table does not match the export lists\n")
  foreach(name IN LISTS missing)
    string(APPEND report "  missing: ${name}\n")
  endforeach()
  foreach(name IN LISTS extra)
    string(APPEND report "  extra:   ${name}\n")
  endforeach()
  message(FATAL_ERROR "${report}")
endif()
message(STATUS "check_exports: ${library_name} exports exactly the ${count} listed names")
