# Debian packages (cpack -G DEB, or scripts/package.sh): korvex-cli, the
# command-line extractor with no Qt dependency, and korvex, the desktop
# program on the Qt 6 runtime. Each package is one install component; the
# libraries each depends on are found by dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR "The Korvex developers")
set(CPACK_PACKAGE_CONTACT "The Korvex developers <team@korvex.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://korvex.example.org")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvex-cli)
if(TARGET korvex)
  list(APPEND CPACK_COMPONENTS_ALL korvex)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE korvex)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_KORVEX-CLI_PACKAGE_NAME korvex-cli)
set(CPACK_DEBIAN_KORVEX-CLI_DESCRIPTION
  "extract base64 attachments from saved mail and news messages
korvex-cli finds the base64-encoded files in saved e-mail and news messages
and saves the decoded bytes of each as a file of its own, named from its MIME
headers (RFC 2047 and RFC 2231 names included). It tells some thirty kinds of
file by their magic numbers (pictures, sound, video, archives, documents and
programs), reports the parts it skips, never replaces an existing file unless
asked and never writes outside the chosen folder. It can list the parts
instead, report them as JSON, and follow the classic rules of the desktop
program korvex.")

set(CPACK_DEBIAN_KORVEX_PACKAGE_NAME korvex)
set(CPACK_DEBIAN_KORVEX_DESCRIPTION
  "desktop program that saves the base64 attachments of a message
korvex is a small window with a progress bar: choose a saved e-mail or news
message (or drop it on the window) and every base64-encoded file found in it
is offered in a Save As dialog, with its kind selected and its name proposed,
and then decoded. The command-line extractor is in the korvex-cli package.")

include(CPack)
