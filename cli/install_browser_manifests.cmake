# Run by `cmake --install`: the browser host's manifests for Chromium, Chrome
# and Firefox under the prefix, each naming the host where this install puts
# it. Given: KAVIO_BROWSER_HOST (the host built, which prints a manifest),
# KAVIO_BINDIR.

if(IS_ABSOLUTE "${KAVIO_BINDIR}")
  set(bindir "${KAVIO_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${KAVIO_BINDIR}")
endif()

# The browsers read those of every user from /etc and /usr/lib: an install
# into /usr (a package) puts the first two into /etc, as GNUInstallDirs does
# with the configuration; any other prefix keeps them under itself.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()

foreach(browser_folder
    "chromium;${etc}/chromium/native-messaging-hosts"
    "chrome;${etc}/opt/chrome/native-messaging-hosts"
    "firefox;${CMAKE_INSTALL_PREFIX}/lib/mozilla/native-messaging-hosts")
  list(GET browser_folder 0 browser)
  list(GET browser_folder 1 folder)
  execute_process(COMMAND "${KAVIO_BROWSER_HOST}" --manifest ${browser} "${bindir}/kavio-browser-host"
                  OUTPUT_VARIABLE manifest RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kavio-browser-host --manifest ${browser} failed: ${status}")
  endif()
  set(file "$ENV{DESTDIR}${folder}/example.quillmere.kavio.json")
  message(STATUS "Installing: ${file}")
  file(WRITE "${file}" "${manifest}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
