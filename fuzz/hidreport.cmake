# fuzz_hidreport: arbitrary bytes through the report-descriptor parser and the HID_ID parser of the
# hidraw backend. Seeds in fuzz/seeds/fuzz_hidreport/. The sources are compiled into the target so
# that they carry libFuzzer's coverage instrumentation.
add_executable(fuzz_hidreport ${CMAKE_CURRENT_LIST_DIR}/hidreport_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/usb/HidReportDescriptor.cpp ${CMAKE_SOURCE_DIR}/usb/HidrawBackendLinux.cpp
  ${CMAKE_SOURCE_DIR}/usb/HidBackend.cpp ${CMAKE_SOURCE_DIR}/usb/BoundedWriterPosix.cpp ${CMAKE_SOURCE_DIR}/usb/SignalPosix.cpp ${CMAKE_SOURCE_DIR}/usb/WaitSetPosix.cpp)
target_compile_options(fuzz_hidreport PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_hidreport PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_hidreport PRIVATE ${CMAKE_SOURCE_DIR})
pkg_check_modules(FUZZ_HIDREPORT_UDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(fuzz_hidreport PRIVATE PkgConfig::FUZZ_HIDREPORT_UDEV)
tandrel_warnings(fuzz_hidreport)
