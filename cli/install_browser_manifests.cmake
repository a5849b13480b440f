# Run by `cmake --install`: the browser host's manifests for Chromium, Chrome
# and Firefox under the prefix, each naming the host where this install puts
# it. Given: KAVIO_BROWSER_HOST (the host built, which prints a manifest),
# KAVIO_BINDIR.

if(IS_ABSOLUTE "${KAVIO_BINDIR}")
  set(bindir "${KAVIO_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${KAVIO_BINDIR}")
endif()

foreach(browser_folder
    "chromium;etc/chromium/native-messaging-hosts"
    "chrome;etc/opt/chrome/native-messaging-hosts"
    "firefox;lib/mozilla/native-messaging-hosts")
  list(GET browser_folder 0 browser)
  list(GET browser_folder 1 folder)
  execute_process(COMMAND "${KAVIO_BROWSER_HOST}" --manifest ${browser} "${bindir}/kavio-browser-host"
                  OUTPUT_VARIABLE manifest RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kavio-browser-host --manifest ${browser} failed: ${status}")
  endif()
  set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}/example.quillmere.kavio.json")
  message(STATUS "Installing: ${file}")
  file(WRITE "${file}" "${manifest}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
