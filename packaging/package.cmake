# The Debian package of Kavio, made by CPack from the install (`cmake --build
# BUILD --target package`, or scripts/make-deb.sh): the programs stripped,
# installed under /usr with the browser host's manifests where the browsers
# read them, and Depends made from scripts/runtime-packages.txt (with the
# shared libraries' own, found by dpkg-shlibdeps).

file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/runtime-packages.txt kavio_runtime REGEX "^[a-z0-9]")
list(JOIN kavio_runtime ", " kavio_depends)

# A Debian package names its licence and its changes under share/doc.
set(kavio_doc ${CMAKE_INSTALL_DATADIR}/doc/kavio)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${kavio_doc})
set(kavio_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${kavio_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${kavio_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(kavio_changelog ALL DEPENDS ${kavio_changelog})
install(FILES ${kavio_changelog} DESTINATION ${kavio_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quillmere)
set(CPACK_PACKAGE_CONTACT "Quillmere <kavio@quillmere.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video from web pages to disk, converted and played")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kavio downloads the video of web pages (seventy sites by rules of its own,\n any other by a search of its page or by yt-dlp), converts it with FFmpeg\n and plays it. kavio-get is the same downloader on the command line.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://quillmere.example/projects/kavio")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kavio_depends}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The manifest in /etc is the administrator's to change, kept over updates.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
# Installed as an install into /usr (the manifests of /etc among them).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
