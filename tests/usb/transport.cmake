# Transport core and virtual HID bus tests (real sockets in a private temporary bus directory; on
# Windows named pipes on a private bus, and the Windows HID backend against wine's or the system's
# own HID devices).
set(_transport_tests transport transport_hotplug transport_open)
if(WIN32)
  list(APPEND _transport_tests virtual_bus_win32 windows_hid windows_hid_claim)
else()
  list(APPEND _transport_tests virtual_bus bounded_writer)
endif()
foreach(_t IN LISTS _transport_tests)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_${_t}.cpp)
    tandrel_test(test_usb_${_t}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${_t}.cpp
      LIBS tandrel_usb
      LABELS usb tsan)
  endif()
endforeach()

if(WIN32)
  # bench_pipes_win32: the transport's round trip over the named-pipe bus beside a bare pipe's (CI
  # prints it after the Windows tests).
  add_executable(bench_pipes_win32 ${CMAKE_CURRENT_LIST_DIR}/bench_pipes_win32.cpp)
  target_link_libraries(bench_pipes_win32 PRIVATE tandrel_usb Threads::Threads)
  tandrel_warnings(bench_pipes_win32)
endif()

if(TANDREL_BUILD_BENCHMARKS)
  add_executable(bench_transport ${CMAKE_CURRENT_LIST_DIR}/bench_transport.cpp)
  target_link_libraries(bench_transport PRIVATE tandrel_usb benchmark::benchmark Threads::Threads)
  tandrel_warnings(bench_transport)
endif()

if(WIN32)
  # The Windows HID tests open the system's (or wine's) own interfaces, and a connection claims its
  # interface for its life, across processes too: the cases of these programs take turns. (Set after
  # the discovered cases are known, as the labels are: tests/CMakeLists.txt.)
  set(_lock_file "${CMAKE_CURRENT_BINARY_DIR}/windows_hid_interfaces_lock.cmake")
  file(WRITE "${_lock_file}"
    "foreach(_list test_usb_windows_hid_TESTS test_usb_windows_hid_claim_TESTS)\n"
    "  if(DEFINED \${_list})\n"
    "    set_tests_properties(\${\${_list}} PROPERTIES RESOURCE_LOCK windows_hid_interfaces)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_lock_file}")
endif()
