# Tests of the station and handheld simulator (sim/).
if(TARGET tandrel_sim)
  # Raw report frames against the station, the handhelds and the faults: no threads.
  tandrel_test(test_sim_devices
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_station.cpp ${CMAKE_CURRENT_LIST_DIR}/test_sim_handheld.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_sim_faults.cpp
    LIBS tandrel_sim
    LABELS sim)
  # Handheld states from the embedded product data, the summary and the command line.
  tandrel_test(test_sim_product
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_product.cpp
    LIBS tandrel_sim
    LABELS sim)
endif()

if(TARGET tandrel_sim AND TARGET tandrel-sim AND NOT WIN32)
  # The pump's worker thread and the program on a temporary virtual bus (threads and a child process).
  tandrel_test(test_sim_program
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_program.cpp
    LIBS tandrel_sim
    LABELS sim tsan)
  target_compile_definitions(test_sim_program PRIVATE TANDREL_SIM_EXE="$<TARGET_FILE:tandrel-sim>")
  add_dependencies(test_sim_program tandrel-sim)
endif()

if(TARGET tandrel_sim)
  # The station that leaves the bus when it restarts, seen by the transport on a temporary bus.
  tandrel_test(test_sim_restart
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_restart.cpp
    LIBS tandrel_sim
    LABELS sim tsan)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The station through uhid, with the test in the kernel's place.
    tandrel_test(test_sim_uhid
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_uhid.cpp
      LIBS tandrel_sim
      LABELS sim tsan)
    # The USB gadget's refusals without configfs (the gadget at work: tests/vm).
    tandrel_test(test_sim_gadget
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_gadget.cpp
      LIBS tandrel_sim
      LABELS sim)
  endif()
endif()

if(TARGET tandrel_sim AND TARGET tandrel_umockdev_sim)
  # The station behind an emulated /dev/hidraw node, reached through the real hidraw backend; also as
  # tandrel-sim --uhid presents it, against the udev rule.
  tandrel_test(test_sim_hidraw
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_hidraw.cpp
    LIBS tandrel_umockdev_bed_main tandrel_umockdev_sim tandrel_sim
    LABELS sim hidraw tsan)
  target_compile_definitions(test_sim_hidraw
    PRIVATE TANDREL_UDEV_RULE="${CMAKE_SOURCE_DIR}/resources/linux/70-tandrel-station.rules")
endif()
