# Run by `cmake --install`: writes the desktop entry with the installed program's full path in
# Exec. The path is known only now, since --prefix may choose another prefix than the one
# configured. Set by the install rule before this runs: OSTREL_DESKTOP_TEMPLATE (the entry with
# @OSTREL_AGENT_EXEC@ in it), OSTREL_DESKTOP_STAGING (a folder of the build tree),
# OSTREL_INSTALL_BINDIR, OSTREL_INSTALL_DATADIR and OSTREL_AGENT_PROGRAM (the program's file name).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(ostrel_install_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

ostrel_install_path(bindir "${OSTREL_INSTALL_BINDIR}")
ostrel_install_path(datadir "${OSTREL_INSTALL_DATADIR}")
set(program "${bindir}/${OSTREL_AGENT_PROGRAM}")

# A desktop entry value is one line: a path with a line break or another control character
# cannot be written into it.
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete)
string(REGEX MATCH "[${first_control}-${last_control}${delete}]" control "${program}")
if(NOT control STREQUAL "")
  message(FATAL_ERROR "The desktop entry cannot name a program whose path holds a control character: ${program}")
endif()

# The path is one quoted argument. Inside the quotes a backslash, double quote, backquote and
# dollar sign each take a backslash; the entry's string escaping then doubles every backslash,
# and a percent sign is doubled so that it is not read as a field code.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(OSTREL_AGENT_EXEC "\"${quoted}\"")

get_filename_component(entry_name "${OSTREL_DESKTOP_TEMPLATE}" NAME)
string(REGEX REPLACE "\\.in$" "" entry_name "${entry_name}")
configure_file("${OSTREL_DESKTOP_TEMPLATE}" "${OSTREL_DESKTOP_STAGING}/${entry_name}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${OSTREL_DESKTOP_STAGING}/${entry_name}")

cmake_policy(POP)
