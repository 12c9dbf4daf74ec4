# fuzz_device: arbitrary input reports from a hostile station into TDevice (transfers, device info,
# sector scan, download/verify, network children, configuration records, handheld and legacy
# commands). Seeds in fuzz/seeds/fuzz_device/. The device sources are compiled into the target so that
# they carry libFuzzer's coverage instrumentation.
file(GLOB _device_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/device/*.cpp)
add_executable(fuzz_device ${CMAKE_CURRENT_LIST_DIR}/device_fuzz.cpp ${_device_fuzz_sources})
target_compile_options(fuzz_device PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_device PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_device PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fuzz_device PRIVATE tandrel_usb tandrel_containers Threads::Threads)
tandrel_warnings(fuzz_device)
