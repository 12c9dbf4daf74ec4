# Installation and the Debian package: the programs, the udev access rule for the station, the desktop
# entry, the icon and the AppStream metainfo. `cmake --install build/default --prefix /usr` puts them in
# their standard places; `cpack` in the build folder makes tandrel-updater_<version>_<arch>.deb.
include(GNUInstallDirs)

set(TANDREL_APP_ID "de.qrn.TandrelUpdate")
set(_linux "${CMAKE_CURRENT_SOURCE_DIR}/resources/linux")

# Relative to the prefix; udev reads /usr/lib/udev/rules.d (the package's place) and /etc/udev/rules.d.
set(TANDREL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the station's udev rule is installed")

foreach(_program tandrel-update tandrel-sim)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES "${_linux}/70-tandrel-station.rules" DESTINATION "${TANDREL_UDEV_RULES_DIR}")
install(FILES "${_linux}/${TANDREL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_linux}/${TANDREL_APP_ID}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${_linux}/${TANDREL_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tandrel-updater")
set(CPACK_PACKAGE_VENDOR "qrn")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware-Aktualisierung für Tandrel-Handregler über die Vostrum-Zentrale")
set(CPACK_PACKAGE_CONTACT "qrn <support@qrn.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brings the firmware and resource area of a Tandrel wireless handheld throttle up to date through the Vostrum command station (USB HID). Includes the udev rule that gives the logged-in user access to the station, and the station simulator tandrel-sim.")
# The wizard needs Qt 6 Widgets and the platform plugins (xcb, wayland) to open its window; the
# transport needs libudev.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), qt6-qpa-plugins (>= 6.4), libudev1 (>= 183), libc6 (>= 2.36), libstdc++6 (>= 12)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_linux}/postinst;${_linux}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
