# TDevice: transfers, command families, sector map and station programming, on a scripted station
# behind the real transport and against the simulator on the virtual bus.
tandrel_test(device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScriptedStation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DeviceTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_transfer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_commands.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_device_programming.cpp
  LIBS tandrel_device
  LABELS device tsan)

if(TARGET tandrel_sim)
  tandrel_test(device_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_device_sim.cpp
    LIBS tandrel_device tandrel_sim
    LABELS device tsan)
endif()
