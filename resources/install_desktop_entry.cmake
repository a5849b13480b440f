# Run by `cmake --install`: writes the desktop entry with its Exec naming the
# program where this install puts it, also under --prefix or DESTDIR.
# Given: KAVIO_DESKTOP_TEMPLATE, KAVIO_BINDIR, KAVIO_APPLICATIONS_DIR.

function(absolute_install_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# One argument of an Exec key: plain when it holds only safe characters,
# otherwise quoted by the desktop entry rules (inside double quotes " ` $ and
# \ take a backslash, % is doubled) and then escaped as a string value.
function(desktop_exec_argument argument out)
  if(argument MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${out} "${argument}" PARENT_SCOPE)
    return()
  endif()
  set(quoted "${argument}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()

absolute_install_dir("${KAVIO_BINDIR}" bindir)
absolute_install_dir("${KAVIO_APPLICATIONS_DIR}" appdir)
desktop_exec_argument("${bindir}/kavio" KAVIO_EXEC)

set(entry "$ENV{DESTDIR}${appdir}/kavio.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${KAVIO_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
