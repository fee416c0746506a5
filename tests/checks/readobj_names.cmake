# readobj_names(<llvm-readobj> <option> <file> <out_var>): the values of the
# "Name:" lines that llvm-readobj prints for a table of a Windows module:
# --coff-exports ("Export {", "  Ordinal: <n>", "  Name: <name>", ...) or
# --coff-imports ("Import {" or "DelayImport {", "  Name: <dll>", its symbols).
function(readobj_names readobj option file out_var)
  execute_process(COMMAND ${readobj} ${option} ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${readobj} ${option} failed on ${file}")
  endif()
  string(REPLACE ";" "\\;" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+Name: ([^ \t]+)[ \t]*$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()
