# Run by cmake --install (and cpack): writes the browsers' system-wide manifests for the host at its
# installed path (file(INSTALL) puts DESTDIR in front itself). /etc follows GNUInstallDirs: /etc for the prefix /usr, <prefix>/etc otherwise.
set(_host "${CMAKE_INSTALL_PREFIX}/${OMBREL_BROWSER_HOST_DIR}/ombrel-browser-host")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_etc /etc)
else()
    set(_etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(_common "  \"name\": \"app.ombrel.browser\",\n  \"description\": \"ombrel password manager\",\n  \"path\": \"${_host}\",\n  \"type\": \"stdio\",\n")
file(WRITE "${OMBREL_MANIFEST_DIR}/chromium/app.ombrel.browser.json"
     "{\n${_common}  \"allowed_origins\": [\"chrome-extension://${OMBREL_EXTENSION_ID}/\"]\n}\n")
file(WRITE "${OMBREL_MANIFEST_DIR}/firefox/app.ombrel.browser.json"
     "{\n${_common}  \"allowed_extensions\": [\"${OMBREL_FIREFOX_EXTENSION_ID}\"]\n}\n")
foreach(_pair "chromium;${_etc}/chromium/native-messaging-hosts"
              "firefox;${CMAKE_INSTALL_PREFIX}/lib/mozilla/native-messaging-hosts")
    list(GET _pair 0 _family)
    list(GET _pair 1 _folder)
    file(INSTALL "${OMBREL_MANIFEST_DIR}/${_family}/app.ombrel.browser.json" DESTINATION "${_folder}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
