# Run by `cmake --install`: writes the desktop entry with its Exec naming the
# program where this install puts it, also under --prefix or DESTDIR.
# Given: KAVIO_DESKTOP_EXEC (the helper that writes an Exec value),
# KAVIO_DESKTOP_TEMPLATE, KAVIO_BINDIR, KAVIO_APPLICATIONS_DIR.

function(absolute_install_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

absolute_install_dir("${KAVIO_BINDIR}" bindir)
absolute_install_dir("${KAVIO_APPLICATIONS_DIR}" appdir)
execute_process(COMMAND "${KAVIO_DESKTOP_EXEC}" "${bindir}/kavio"
                OUTPUT_VARIABLE KAVIO_EXEC RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kavio-desktop-exec failed: ${status}")
endif()

set(entry "$ENV{DESTDIR}${appdir}/kavio.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${KAVIO_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
