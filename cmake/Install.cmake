# Installation and the Debian package: the programs, the udev access rule for the station, the desktop
# entry, the icon and the AppStream metainfo. `cmake --install build/default --prefix /usr` puts them in
# their standard places; `cpack` in the build folder makes tandrel-updater_<version>_<arch>.deb.
# Windows builds make an NSIS installer instead (cmake/InstallWindows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallWindows.cmake)
  return()
endif()

include(GNUInstallDirs)

set(TANDREL_APP_ID "de.qrn.TandrelUpdate")
set(_linux "${CMAKE_CURRENT_SOURCE_DIR}/resources/linux")

# Relative to the prefix; udev reads /usr/lib/udev/rules.d (the package's place) and /etc/udev/rules.d.
set(TANDREL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the station's udev rule is installed")

foreach(_program tandrel-update tandrel-tool tandrel-sim)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES "${_linux}/70-tandrel-station.rules" DESTINATION "${TANDREL_UDEV_RULES_DIR}")
install(FILES "${_linux}/${TANDREL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_linux}/${TANDREL_APP_ID}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${_linux}/${TANDREL_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${_linux}/tandrel-tool.bash-completion" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME tandrel-tool)

# Manual pages and the Debian changelog travel compressed (gzip -9n: no name or time stamp, so the
# package is reproducible); the copyright file as it is.
find_program(GZIP_EXECUTABLE gzip)
set(_compressed)
foreach(_page tandrel-update tandrel-tool tandrel-sim)
  set(_gz "${CMAKE_CURRENT_BINARY_DIR}/man/${_page}.1.gz")
  add_custom_command(OUTPUT "${_gz}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND ${GZIP_EXECUTABLE} -9nc "${_linux}/man/${_page}.1" > "${_gz}"
    DEPENDS "${_linux}/man/${_page}.1" VERBATIM)
  list(APPEND _compressed "${_gz}")
  install(FILES "${_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
set(_changelog "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz")
add_custom_command(OUTPUT "${_changelog}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/doc"
  COMMAND ${GZIP_EXECUTABLE} -9nc "${_linux}/changelog" > "${_changelog}"
  DEPENDS "${_linux}/changelog" VERBATIM)
list(APPEND _compressed "${_changelog}")
add_custom_target(package_docs ALL DEPENDS ${_compressed})
install(FILES "${_changelog}" "${_linux}/copyright" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tandrel-updater")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tandrel-updater")
set(CPACK_PACKAGE_VENDOR "qrn")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware-Aktualisierung für Tandrels über die Vostrum-Zentrale")
set(CPACK_PACKAGE_CONTACT "qrn <support@qrn.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The extended description in lines of at most 80 characters (CPack indents them).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brings the firmware and resource area of a Tandrel wireless handheld
throttle up to date through the Vostrum command station (USB HID): the
wizard tandrel-update, the command line tandrel-tool for dealers, workshops
and scripts, the station simulator tandrel-sim, and the udev rule that
gives the logged-in user access to the station.")
# The wizard needs Qt 6 Widgets and the platform plugins (xcb, wayland) to open its window; the
# transport needs libudev.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), qt6-qpa-plugins (>= 6.4), libudev1 (>= 183), libc6 (>= 2.36), libstdc++6 (>= 12)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_linux}/postinst;${_linux}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
