# Writes the help2man include file of halctl's man page: a COMMANDS section
# with the --help text of every subcommand, at every depth, as halctl prints
# it. Run at build time:
#   cmake -DHALCTL=<halctl> -DOUT=<file> -P man_commands.cmake

# The subcommand names that a --help text lists.
function(halctl_subcommands help out)
  set(names)
  set(in_list FALSE)
  string(REPLACE "\n" ";" lines "${help}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Subcommands:")
      set(in_list TRUE)
    elseif(in_list AND line MATCHES "^  ([A-Za-z0-9][A-Za-z0-9_-]*)( |$)")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(NOT line MATCHES "^ ")
      set(in_list FALSE)
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Text as roff that shows it unchanged: backslashes escaped, no line taken
# for a request.
function(halctl_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends the section of the command `path` (a list) and of its subcommands.
function(halctl_command_section path)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WINSIM_MACHINE ${HALCTL} ${path} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "halctl ${path} --help failed (${rc}): ${err}")
  endif()
  string(REPLACE ";" " " title "${path}")
  # The usage line names the program as it was run.
  string(REGEX REPLACE "Usage: [^ \n]*halctl" "Usage: halctl" help "${help}")
  string(STRIP "${help}" help)
  halctl_roff("${help}" help)
  file(APPEND ${OUT} ".SS \"halctl ${title}\"\n.nf\n${help}\n.fi\n")
  halctl_subcommands("${help}" subcommands)
  foreach(sub IN LISTS subcommands)
    halctl_command_section("${path};${sub}")
  endforeach()
endfunction()

file(WRITE ${OUT} "[COMMANDS]\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WINSIM_MACHINE ${HALCTL} --help
                OUTPUT_VARIABLE top RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "halctl --help failed (${rc}): ${err}")
endif()
halctl_subcommands("${top}" commands)
foreach(command IN LISTS commands)
  halctl_command_section(${command})
endforeach()
