# Tests of the station and handheld simulator (sim/).
if(TARGET tandrel_sim)
  # Raw report frames against the station, the handhelds and the faults: no threads.
  tandrel_test(test_sim_devices
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_station.cpp ${CMAKE_CURRENT_LIST_DIR}/test_sim_handheld.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_sim_faults.cpp
    LIBS tandrel_sim
    LABELS sim)
endif()
