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
# into /usr (the Debian package) puts Chromium's into /etc, as GNUInstallDirs
# does with the configuration, and leaves Chrome's /etc/opt to Chrome's own
# package (Debian keeps packages out of /etc/opt; a Chrome user runs `kavio
# --install-browser-host`); any other prefix keeps all three under itself.
set(browser_folders "chromium=${CMAKE_INSTALL_PREFIX}/etc/chromium/native-messaging-hosts"
                    "chrome=${CMAKE_INSTALL_PREFIX}/etc/opt/chrome/native-messaging-hosts")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(browser_folders "chromium=/etc/chromium/native-messaging-hosts")
endif()
list(APPEND browser_folders "firefox=${CMAKE_INSTALL_PREFIX}/lib/mozilla/native-messaging-hosts")

foreach(browser_folder ${browser_folders})
  string(REGEX REPLACE "=.*" "" browser "${browser_folder}")
  string(REGEX REPLACE "^[a-z]+=" "" folder "${browser_folder}")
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
