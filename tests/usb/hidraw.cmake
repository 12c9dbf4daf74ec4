# The hidraw backend's tests: the report-descriptor parser on fixtures, and the backend itself
# against emulated /dev/hidrawN nodes under umockdev (the test bed below, reusable by other
# test programs: link tandrel_umockdev_bed, and tandrel_umockdev_bed_main for a GoogleTest main
# that re-executes the program under umockdev's preload library).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return() # hidraw and umockdev exist on Linux only
endif()

pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)

# The test device's report descriptor, shared with the VM test bed (tests/vm).
add_library(tandrel_test_hid_descriptor STATIC ${CMAKE_CURRENT_LIST_DIR}/vendor_report_descriptor.cpp)
target_include_directories(tandrel_test_hid_descriptor PUBLIC ${CMAKE_SOURCE_DIR})
tandrel_warnings(tandrel_test_hid_descriptor)

add_library(tandrel_umockdev_bed STATIC ${CMAKE_CURRENT_LIST_DIR}/umockdev_bed.cpp)
target_link_libraries(tandrel_umockdev_bed PUBLIC tandrel_usb tandrel_test_hid_descriptor Threads::Threads PRIVATE PkgConfig::UMOCKDEV ${CMAKE_DL_LIBS})
tandrel_warnings(tandrel_umockdev_bed)

add_library(tandrel_umockdev_bed_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/umockdev_main.cpp)
target_link_libraries(tandrel_umockdev_bed_main PUBLIC tandrel_umockdev_bed GTest::gtest)
tandrel_warnings(tandrel_umockdev_bed_main)

tandrel_test(hidraw_parsers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidraw_parsers_test.cpp
  LIBS tandrel_usb
  LABELS usb hidraw)

tandrel_test(hidraw_backend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidraw_backend_test.cpp
  LIBS tandrel_umockdev_bed_main tandrel_umockdev_bed tandrel_usb
  LABELS usb hidraw tsan)

tandrel_test(hidraw_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidraw_transport_test.cpp
  LIBS tandrel_umockdev_bed_main tandrel_umockdev_bed tandrel_usb
  LABELS usb hidraw tsan)

# The simulated station behind an emulated node (for the device layer's and the wizard's tests).
if(TARGET tandrel_sim)
  add_library(tandrel_umockdev_sim STATIC ${CMAKE_CURRENT_LIST_DIR}/umockdev_sim.cpp)
  target_link_libraries(tandrel_umockdev_sim PUBLIC tandrel_umockdev_bed tandrel_sim)
  tandrel_warnings(tandrel_umockdev_sim)

  tandrel_test(hidraw_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidraw_sim_test.cpp
    LIBS tandrel_umockdev_bed_main tandrel_umockdev_sim tandrel_device
    LABELS usb hidraw tsan)
endif()
