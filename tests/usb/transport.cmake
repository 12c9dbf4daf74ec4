# Transport core and virtual HID bus tests (real sockets in a private temporary bus directory).
foreach(_t virtual_bus transport)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_${_t}.cpp)
    tandrel_test(test_usb_${_t}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${_t}.cpp
      LIBS tandrel_usb
      LABELS usb tsan)
  endif()
endforeach()

if(TANDREL_BUILD_BENCHMARKS)
  add_executable(bench_transport ${CMAKE_CURRENT_LIST_DIR}/bench_transport.cpp)
  target_link_libraries(bench_transport PRIVATE tandrel_usb benchmark::benchmark Threads::Threads)
  tandrel_warnings(bench_transport)
endif()
