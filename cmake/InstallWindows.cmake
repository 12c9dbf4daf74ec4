# The Windows installer: `cpack -G NSIS` in the Windows build folder makes
# tandrel-updater-<version>-win64.exe with Debian's makensis, from the template of our own in
# cmake/nsis (a 64-bit Unicode installer: Debian's makensis builds 32-bit ones by default, which a
# 64-bit Windows without its 32-bit part, and wine64 alone, cannot run).
#
# It installs per machine into Program Files (NSIS's convention for Program Files: administrator
# rights, the start menu of all users, the uninstall entry under HKLM), shows the licence, and
# offers the programs as components: the wizard tandrel-update with its start-menu entry (selected),
# the command line tandrel-tool and the simulator tandrel-sim on request. Without the wizard (not built)
# the tool is selected instead. For silent installs (/S) the options /TOOL and /SIM select those two;
# /D=FOLDER (last) changes the folder. The uninstaller removes every file, the folder, the start-menu
# entry and the registry entries it made; the programs' per-user state (%LOCALAPPDATA%\tandrel) stays.
set(TANDREL_WINDOWS_NAME "Tandrel Aktualisierungsprogramm")

set(_components)
if(TARGET tandrel-update)
  install(TARGETS tandrel-update RUNTIME DESTINATION . COMPONENT wizard)
  list(APPEND _components wizard)
endif()
foreach(_program tool sim)
  if(TARGET tandrel-${_program})
    install(TARGETS tandrel-${_program} RUNTIME DESTINATION . COMPONENT ${_program})
    list(APPEND _components ${_program})
  endif()
endforeach()

# The licence text from the Debian copyright file (one source), with Windows line ends.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/resources/linux/copyright" _copyright)
string(REGEX MATCH "Copyright: [^\n]*" _holder "${_copyright}")
string(REGEX REPLACE "^Copyright: " "" _holder "${_holder}")
string(REGEX MATCH "\nLicense: Expat\n( [^\n]*\n?)+$" _licence "${_copyright}")
string(REGEX REPLACE "^\nLicense: Expat\n" "" _licence "${_licence}")
string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" _licence "${_licence}")
string(REGEX REPLACE "(^|\n) " "\\1" _licence "${_licence}")
string(REGEX REPLACE "\n" "\r\n" _licence "${TANDREL_WINDOWS_NAME} ${PROJECT_VERSION}\nCopyright (c) ${_holder}\n\n${_licence}")
set(_licence_file "${CMAKE_CURRENT_BINARY_DIR}/Lizenz.txt")
file(WRITE "${_licence_file}" "${_licence}")
install(FILES "${_licence_file}" DESTINATION . COMPONENT licence)
list(APPEND _components licence)

set(CPACK_GENERATOR "NSIS")
set(CPACK_PACKAGE_NAME "tandrel-updater")
set(CPACK_PACKAGE_VENDOR "qrn")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware-Aktualisierung für Tandrels über die Vostrum-Zentrale")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${TANDREL_WINDOWS_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "tandrel-updater")
set(CPACK_RESOURCE_FILE_LICENSE "${_licence_file}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_NSIS_PACKAGE_NAME "${TANDREL_WINDOWS_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${TANDREL_WINDOWS_NAME} ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_UNINSTALL_NAME "Deinstallieren")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_CONTACT "qrn <support@qrn.invalid>")
# makensis's own messages only on errors and warnings.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-V2")
# The template (cmake/nsis/NSIS.template.in) is found on the module path.
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake/nsis")
# The wizard's start-menu entry (the template makes one when this is set).
if(TARGET tandrel-update)
  set(CPACK_TANDREL_WIZARD_LINK "${TANDREL_WINDOWS_NAME}.lnk")
endif()
# The named mutex a running wizard holds, read from the wizard's own header: the installer and the
# uninstaller do not go on while the wizard runs.
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/app-win32/Resources.h" _mutex REGEX "TANDREL_SINGLE_INSTANCE_MUTEX L\"")
# As the C source writes it (a doubled backslash): CPack writes the value into CPackConfig.cmake
# as a quoted string without escaping it again, which makes it a single one.
string(REGEX REPLACE ".*L\"(.*)\".*" "\\1" CPACK_TANDREL_WIZARD_MUTEX "${_mutex}")

set(CPACK_COMPONENT_WIZARD_DISPLAY_NAME "Assistent tandrel-update")
set(CPACK_COMPONENT_WIZARD_DESCRIPTION
    "Der Assistent, der Firmware und Ressourcen einer Tandrel Schritt für Schritt aktualisiert, mit einem Eintrag im Startmenü.")
set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "Befehlszeile tandrel-tool")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "Für Händler, Werkstätten und Skripte: alle Befehle an die Zentrale und die Tandrels auf der Befehlszeile.")
set(CPACK_COMPONENT_SIM_DISPLAY_NAME "Simulator tandrel-sim")
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "Eine simulierte Vostrum-Zentrale mit Tandrels, zum Ausprobieren und Prüfen ohne Gerät.")
set(CPACK_COMPONENT_LICENCE_HIDDEN ON)
set(CPACK_COMPONENT_LICENCE_REQUIRED ON)
# The tool and the simulator on request; the tool by default only where there is no wizard.
set(CPACK_COMPONENT_SIM_DISABLED ON)
if(TARGET tandrel-update)
  set(CPACK_COMPONENT_TOOL_DISABLED ON)
endif()
include(CPack)
