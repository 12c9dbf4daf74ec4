# TDevice: transfers, command families, sector map and station programming, on a scripted station
# behind the real transport and against the simulator on the virtual bus.
tandrel_test(device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScriptedStation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DeviceTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_transfer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_commands.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_programming.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_radio_policy.cpp
  LIBS tandrel_device
  LABELS device tsan)

# The learned radio time-outs on their own: no transport, no threads.
tandrel_test(radio_timeouts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_radio_timeouts.cpp
  LIBS tandrel_device
  LABELS device)

if(TARGET tandrel_sim)
  tandrel_test(device_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_device_sim.cpp
    LIBS tandrel_device tandrel_sim tandrel_test_support
    LABELS device tsan)
endif()

# bench_device: PutData with and without Verify, VerifySector and a bare transport round trip against
# the zero-latency simulator on a virtual bus, with the allocations per call.
if(TANDREL_BUILD_BENCHMARKS AND TARGET tandrel_sim)
  add_executable(bench_device ${CMAKE_CURRENT_LIST_DIR}/bench_device.cpp)
  target_link_libraries(bench_device PRIVATE tandrel_device tandrel_sim tandrel_test_support benchmark::benchmark
                                             Threads::Threads)
  tandrel_warnings(bench_device)
endif()
