# Checks built Windows modules (DLLs and programs) that cannot run here:
#
#   cmake -DFILES=<a.dll;b.exe> -DMACHINE=<ARM64|x64> -DREADOBJ=<llvm-readobj> \
#         -DSYSTEM_DEFS=<dir;...> -DOWN_DLLS=<halcore.dll;...> [-DSELFTEST=ON] \
#         -P check_pe.cmake
#
# - machine type: the PE header of each file names MACHINE;
# - imports: each file imports (directly or delay-loaded) only Windows system
#   DLLs and the DLLs of this build (OWN_DLLS). A system DLL is one that the
#   toolchain's mingw-w64 describes with a module-definition file
#   (SYSTEM_DEFS: the directories of its *.def and *.def.in, whose LIBRARY
#   line names the DLL); a C++ run time (libc++.dll, libunwind.dll,
#   libwinpthread-1.dll, libstdc++-6.dll) is none of them.
# Names of DLLs compare without regard to case, as Windows does.
#
# With SELFTEST the check instead proves that it notices a wrong machine type
# and an import that is neither a system DLL nor one of this build.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/readobj_names.cmake)

foreach(var IN ITEMS FILES MACHINE READOBJ SYSTEM_DEFS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_pe: ${var} is not set")
  endif()
endforeach()

# IMAGE_FILE_HEADER.Machine values.
set(machine_code_ARM64 aa64)
set(machine_code_x64 8664)
if(NOT DEFINED machine_code_${MACHINE})
  message(FATAL_ERROR "check_pe: MACHINE must be ARM64 or x64")
endif()

# The 16-bit or 32-bit little-endian number at <offset> of <file>.
function(read_le file offset size out_var)
  file(READ ${file} hex OFFSET ${offset} LIMIT ${size} HEX)
  string(LENGTH "${hex}" length)
  math(EXPR expected "${size} * 2")
  if(NOT length EQUAL expected)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(value "")
  math(EXPR last "${size} - 1")
  foreach(index RANGE ${last} 0 -1)
    math(EXPR at "${index} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    string(APPEND value ${byte})
  endforeach()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# The machine code of a PE file in hex ("aa64"), or an error text.
function(pe_machine file out_var)
  file(READ ${file} mz OFFSET 0 LIMIT 2 HEX)
  if(NOT mz STREQUAL "4d5a")
    set(${out_var} "not a PE file (no MZ header)" PARENT_SCOPE)
    return()
  endif()
  # e_lfanew: where the "PE\0\0" signature and the file header start.
  read_le(${file} 60 4 lfanew)
  if(lfanew STREQUAL "")
    set(${out_var} "not a PE file (truncated)" PARENT_SCOPE)
    return()
  endif()
  math(EXPR pe_offset "0x${lfanew}")
  file(READ ${file} signature OFFSET ${pe_offset} LIMIT 4 HEX)
  if(NOT signature STREQUAL "50450000")
    set(${out_var} "not a PE file (no PE signature)" PARENT_SCOPE)
    return()
  endif()
  math(EXPR machine_offset "${pe_offset} + 4")
  read_le(${file} ${machine_offset} 2 machine)
  string(TOLOWER "${machine}" machine)
  set(${out_var} "${machine}" PARENT_SCOPE)
endfunction()

# The DLL names of every module-definition file in the directories, lower case.
function(system_dlls out_var)
  set(names)
  foreach(dir IN LISTS SYSTEM_DEFS)
    file(GLOB defs ${dir}/*.def ${dir}/*.def.in)
    foreach(def IN LISTS defs)
      file(STRINGS ${def} library REGEX "^LIBRARY[ \t]" LIMIT_COUNT 1)
      if(library MATCHES "^LIBRARY[ \t]+\"?([^\" \t]+)\"?")
        string(TOLOWER "${CMAKE_MATCH_1}" name)
        list(APPEND names "${name}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(NOT names)
    message(FATAL_ERROR "check_pe: no module-definition files in ${SYSTEM_DEFS}")
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# Appends to <problems_var> what is wrong with <file> for the given machine
# code and allowed (lower-case) DLL names.
function(check_file file code allowed problems_var)
  set(problems ${${problems_var}})
  get_filename_component(name ${file} NAME)
  pe_machine(${file} machine)
  if(NOT machine STREQUAL code)
    list(APPEND problems "${name}: machine type ${machine}, not ${code}")
  endif()
  readobj_names(${READOBJ} --coff-imports ${file} imports)
  if(NOT imports)
    list(APPEND problems "${name}: imports nothing (not even KERNEL32.dll); the import table was not read")
  endif()
  foreach(import IN LISTS imports)
    string(TOLOWER "${import}" lower)
    if(NOT lower IN_LIST allowed)
      list(APPEND problems "${name}: imports ${import}, which is neither a Windows system DLL nor one of this build")
    endif()
  endforeach()
  set(${problems_var} "${problems}" PARENT_SCOPE)
endfunction()

foreach(file IN LISTS FILES)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "check_pe: no file ${file}")
  endif()
endforeach()

system_dlls(system)
set(own)
foreach(dll IN LISTS OWN_DLLS)
  string(TOLOWER "${dll}" dll)
  list(APPEND own "${dll}")
endforeach()
set(code ${machine_code_${MACHINE}})

if(SELFTEST)
  list(GET FILES 0 probe)
  get_filename_component(probe_name ${probe} NAME)
  # Another machine type must be noticed.
  if(code STREQUAL "aa64")
    set(other 8664)
  else()
    set(other aa64)
  endif()
  set(problems)
  check_file(${probe} ${other} "${system};${own}" problems)
  if(NOT problems MATCHES "machine type")
    message(FATAL_ERROR "check_pe: ${probe_name} passed as machine ${other}")
  endif()
  # An import outside the allowed names must be noticed: without the names of
  # the system DLLs, KERNEL32.dll is one.
  set(problems)
  check_file(${probe} ${code} "${own}" problems)
  string(TOLOWER "${problems}" problems)
  if(NOT problems MATCHES "imports kernel32\\.dll")
    message(FATAL_ERROR "check_pe: ${probe_name}'s import of KERNEL32.dll passed though it was not allowed")
  endif()
  message(STATUS "check_pe: the check reports a wrong machine type and a foreign import (${probe_name})")
  return()
endif()

set(problems)
foreach(file IN LISTS FILES)
  check_file(${file} ${code} "${system};${own}" problems)
endforeach()
list(LENGTH FILES count)
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "check_pe:\n  ${report}")
endif()
message(STATUS "check_pe: ${count} files are ${MACHINE} and import only Windows system DLLs "
               "and this build's own")
