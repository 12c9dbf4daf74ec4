# Windows: a hid.dll planted beside the programs is not loaded (under wine, with the programs copied
# into a folder of their own next to the planted DLL, which is built into a folder where no test runs).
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
  set_tests_properties(windows_planted_hid_dll PROPERTIES LABELS usb TIMEOUT 120)
endif()
