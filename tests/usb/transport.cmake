# Transport core and virtual HID bus tests (real sockets in a private temporary bus directory).
foreach(_t virtual_bus transport)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_${_t}.cpp)
    tandrel_test(test_usb_${_t}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${_t}.cpp
      LIBS tandrel_usb
      LABELS usb tsan)
  endif()
endforeach()
