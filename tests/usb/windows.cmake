# Windows: a hid.dll planted beside the programs is not loaded (under wine, with the programs copied
# into a folder of their own next to the planted DLL, which is built into a folder where no test runs),
# and no program imports a DLL at start that Windows would look for beside it.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TANDREL_WINE_ENV AND TARGET tandrel-tool)
  add_library(planted_hid SHARED ${CMAKE_CURRENT_LIST_DIR}/windows/planted_hid.c)
  set_target_properties(planted_hid PROPERTIES PREFIX "" OUTPUT_NAME hid
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/planted)
  add_executable(dll_search_probe ${CMAKE_CURRENT_LIST_DIR}/windows/dll_search_probe.cpp)
  target_link_libraries(dll_search_probe PRIVATE tandrel_usb tandrel_containers)
  tandrel_warnings(dll_search_probe)
  add_test(NAME windows_planted_hid_dll
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/planted_dll.sh ${TANDREL_WINE_ENV}
            $<TARGET_FILE:planted_hid> $<TARGET_FILE:dll_search_probe> $<TARGET_FILE:tandrel-tool>)
  set_tests_properties(windows_planted_hid_dll PROPERTIES LABELS usb)

  # What the programs import at start, before any restriction of the DLL search can act.
  set(_programs $<TARGET_FILE:tandrel-tool>)
  foreach(_program tandrel-sim tandrel-update)
    if(TARGET ${_program})
      list(APPEND _programs $<TARGET_FILE:${_program}>)
    endif()
  endforeach()
  add_test(NAME windows_programs_import_known_dlls_only
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows/known_imports.sh ${CMAKE_OBJDUMP} ${_programs})
  set_tests_properties(windows_programs_import_known_dlls_only PROPERTIES LABELS usb)
endif()
