# Windows: the programs themselves under wine, against each other over the named-pipe bus (the
# process harness of the other tool tests is POSIX).
if(WIN32 AND CMAKE_CROSSCOMPILING AND TANDREL_WINE_ENV AND TARGET tandrel-tool AND TARGET tandrel-sim)
  # The programs in a console of their own (wine gives one to a program on a pseudo terminal), and the
  # console's control events delivered as the console delivers them.
  add_executable(console_probe ${CMAKE_CURRENT_LIST_DIR}/windows/console_probe.cpp)
  target_link_libraries(console_probe PRIVATE tandrel_usb)
  tandrel_warnings(console_probe)
  foreach(_scenario full vanish interrupt hardstop close logoff shutdown endsession)
    add_test(NAME windows_tool_update_${_scenario}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/update_over_pipes.sh ${TANDREL_WINE_ENV}
              $<TARGET_FILE:tandrel-sim> $<TARGET_FILE:tandrel-tool> ${_scenario} $<TARGET_FILE:console_probe>)
    set_tests_properties(windows_tool_update_${_scenario} PROPERTIES LABELS tools)
  endforeach()
  # Every file the tool reads or writes by name keeps a name outside ASCII, in a folder of such a name.
  add_test(NAME windows_tool_files_utf8
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/files_utf8.sh ${TANDREL_WINE_ENV}
            $<TARGET_FILE:tandrel-sim> $<TARGET_FILE:tandrel-tool> ${TANDREL_FIRMWARE_HEX})
  set_tests_properties(windows_tool_files_utf8 PROPERTIES LABELS tools)

  # Code pages, terminals and the console's end, in a console of its own.
  add_test(NAME windows_tool_console
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/console.sh ${TANDREL_WINE_ENV}
            $<TARGET_FILE:console_probe> $<TARGET_FILE:tandrel-sim> $<TARGET_FILE:tandrel-tool>)
  set_tests_properties(windows_tool_console PROPERTIES LABELS tools)

  # The installer: made with cpack, installed, run and uninstalled in a fresh wine prefix. The one
  # test given more than the preset's time-out: it packs, installs and uninstalls the whole product.
  add_test(NAME windows_installer
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/installer.sh ${TANDREL_WINE_ENV} ${CMAKE_BINARY_DIR}
            ${CMAKE_CPACK_COMMAND} $<IF:$<TARGET_EXISTS:tandrel-update>,yes,no>)
  set_tests_properties(windows_installer PROPERTIES LABELS tools TIMEOUT 600)
endif()
