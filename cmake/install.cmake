# Install layout (cmake --install) and the Debian package (cpack -G DEB, see scripts/package.sh).
#
#   bin/ombrel, bin/ombrel-cli
#   <libdir>/ombrel/libombrel-core.so, libombrel-app.so   private: only ombrel's programs load them
#   share/applications/<id>.desktop, share/metainfo/<id>.metainfo.xml, share/icons/hicolor/...
#   share/man/man1/ombrel-cli.1.gz, bash and zsh completions
#   share/doc/ombrel/{copyright,changelog.gz,licenses/}
#   libexec/ombrel/ombrel-browser-host, share/ombrel/browser-extension/, the browsers' host manifests
#   in lib/mozilla/native-messaging-hosts and <sysconfdir>/chromium/native-messaging-hosts (see browser/)
# Every destination is relative, so nothing is written outside the prefix, but for Chromium's host
# manifest: /etc when the prefix is /usr (GNUInstallDirs' rule), where Chromium looks.
include(GNUInstallDirs)

# The application id: desktop file, window (X11 class and Wayland app id), icons and AppStream.
set(OMBREL_APP_ID app.ombrel.Ombrel)
set(OMBREL_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of ombrel's own licence (AppStream, copyright)")
set(OMBREL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ombrel)

set(_assets ${CMAKE_SOURCE_DIR}/assets)

# libombrel-core.so (which every program links) and the App library live in a private folder, not
# in the global one: ombrel-cli and the App library find core there through their RUNPATH.
# qt_standard_project_setup's default search paths are replaced by exactly these.
file(RELATIVE_PATH _private_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${OMBREL_PRIVATE_LIBDIR})
install(TARGETS ombrel_core LIBRARY DESTINATION ${OMBREL_PRIVATE_LIBDIR} NAMELINK_SKIP)
set_target_properties(ombrel_core PROPERTIES INSTALL_RPATH "")
install(TARGETS ombrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set_target_properties(ombrel-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_private_from_bin}")

if(TARGET ombrel AND TARGET ombrel-app)
    # The host loads the App library by absolute path, beside itself in the build tree, else from
    # the private folder found relative to the executable: QLibrary's dlopen runs inside Qt, where
    # the host's RUNPATH would not apply, and a search by bare name could pick up another copy.
    target_compile_definitions(ombrel PRIVATE OMBREL_APP_LIBRARY_DIR="${_private_from_bin}"
                                              OMBREL_APP_ID="${OMBREL_APP_ID}")
    set_target_properties(ombrel PROPERTIES INSTALL_RPATH "")
    set_target_properties(ombrel-app PROPERTIES INSTALL_RPATH "$ORIGIN")
    # The window icon when the icon theme lacks it (the build tree).
    qt_add_resources(ombrel ombrel_icon PREFIX /icons BASE ${_assets}/icons/hicolor/256x256/apps
                     FILES ${_assets}/icons/hicolor/256x256/apps/${OMBREL_APP_ID}.png)
    install(TARGETS ombrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(TARGETS ombrel-app LIBRARY DESTINATION ${OMBREL_PRIVATE_LIBDIR} NAMELINK_SKIP)

    install(FILES ${_assets}/desktop/${OMBREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${_assets}/desktop/${OMBREL_APP_ID}.metainfo.xml.in
                   ${CMAKE_BINARY_DIR}/${OMBREL_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/${OMBREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(DIRECTORY ${_assets}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

set(_cli_docs ${CMAKE_BINARY_DIR}/cli-docs)
install(FILES ${_cli_docs}/ombrel-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_cli_docs}/ombrel-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ombrel-cli)
install(FILES ${_cli_docs}/_ombrel-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# Licences: ombrel's copyright notice, the release history, and the licences of what it ships.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                   COMMAND gzip -9n -c ${_assets}/package/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
                   DEPENDS ${_assets}/package/changelog)
add_custom_target(ombrel-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
configure_file(${_assets}/package/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB _licenses ${_assets}/licenses/*.txt)
install(FILES ${_licenses} DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)

# The Debian package. Dependencies: the shared libraries the binaries link, found by
# dpkg-shlibdeps, plus what only shows at run time: the QML modules the screens import (the file
# dialog needs folderlistmodel), the fonts the theme names, libcurl4 as new as the options httpGet
# sets (its symbols alone would let older ones in), and the CA certificates libcurl verifies the
# breach and update services against (its default store, /etc/ssl/certs).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ombrel developers")
set(CPACK_PACKAGE_CONTACT "The ombrel developers <dev@ombrel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "password manager with one encrypted vault")
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ombrel keeps a person's logins in one vault file sealed with Argon2id and
AES-256-GCM. It searches, edits and copies them, generates passwords and
passphrases, reports the vault's health, checks passwords against known
breaches (only a 5-character hash prefix leaves the machine) and imports
browser CSV exports. Its interface is in Indonesian.
.
The package holds the ombrel window app, ombrel-cli, a command-line
companion on the same vault, and a browser extension (to load unpacked
from /usr/share/ombrel/browser-extension) that fills logins from the
unlocked window into Chromium, with the native-messaging host it needs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ombrel.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, \
qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtqml-workerscript, \
fonts-inter, fonts-jetbrains-mono, fonts-material-design-icons-iconfont, fonts-liberation | fonts-dejavu-core, \
libcurl4 (>= 7.88), ca-certificates")
# The native window on a Wayland session; without it Qt runs the window through XWayland. The
# browser link matches pages by the system's Public Suffix List (else libpsl's built-in copy).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, publicsuffix")
# Chromium's host manifest lives in /etc: a configuration file the administrator may change.
file(WRITE ${CMAKE_BINARY_DIR}/debian-control/conffiles "/etc/chromium/native-messaging-hosts/app.ombrel.browser.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-control/conffiles)
# Fingerprint unlock talks to fprintd on the system bus; the TPM that keeps its key is reached
# through /dev/tpmrm0 and needs no package.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS fprintd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
