# Writes the man page from packaging/vorlen.1.in and the program's own --help texts, so
# the commands and options it lists are always those the program takes.
# Variables: VORLEN (the built program), TEMPLATE, OUTPUT, VERSION.

function(help_of out)
  execute_process(COMMAND "${VORLEN}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${VORLEN} ${ARGN} --help failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff that no line can break: backslashes doubled, a leading dot or quote
# guarded, hyphens as hyphen-minus.
function(roff_literal out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main)
# The command names: the lines of the Subcommands block.
string(REGEX MATCH "Subcommands:\n(.*)" block "${main}")
string(REGEX MATCHALL "\n  [a-z]+ " lines "\n${CMAKE_MATCH_1}")
set(commands "")
foreach(line ${lines})
  string(STRIP "${line}" name)
  help_of(help ${name})
  string(STRIP "${help}" help)
  roff_literal(help "${help}")
  string(APPEND commands ".SS vorlen ${name}\n.nf\n${help}\n.fi\n")
endforeach()
if(commands STREQUAL "")
  message(FATAL_ERROR "no commands found in the --help of ${VORLEN}")
endif()

set(VORLEN_VERSION "${VERSION}")
set(VORLEN_COMMANDS "${commands}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
