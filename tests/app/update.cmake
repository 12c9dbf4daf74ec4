# Tests and benchmark of the update procedure (library tandrel_update, app/update/).
if(TARGET tandrel_update)
  # Region programming decisions against a scripted handheld: no threads, no transport.
  tandrel_test(test_update_region
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_region.cpp ${CMAKE_CURRENT_LIST_DIR}/UpdateTestSupport.cpp
    LIBS tandrel_update
    LABELS app)
  # The steps of a run (decisions, failure texts, clean-up, unexpected faults) on the same handheld.
  tandrel_test(test_update_steps
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_steps.cpp ${CMAKE_CURRENT_LIST_DIR}/UpdateTestSupport.cpp
    LIBS tandrel_update
    LABELS app)
endif()

if(TARGET tandrel_update AND TARGET tandrel_sim)
  # Whole runs against the simulator through the real transport on a private virtual bus (threads).
  tandrel_test(test_update_sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_sim.cpp ${CMAKE_CURRENT_LIST_DIR}/SimOnBus.cpp
            ${CMAKE_CURRENT_LIST_DIR}/UpdateTestSupport.cpp
    LIBS tandrel_update tandrel_sim
    LABELS app tsan)
endif()

if(TANDREL_BUILD_BENCHMARKS AND TARGET tandrel_update AND TARGET tandrel_sim)
  # bench_update: a full update of an erased handheld, zero latency and with the latency model.
  add_executable(bench_update ${CMAKE_CURRENT_LIST_DIR}/bench_update.cpp ${CMAKE_CURRENT_LIST_DIR}/SimOnBus.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/UpdateTestSupport.cpp)
  target_link_libraries(bench_update PRIVATE tandrel_update tandrel_sim benchmark::benchmark Threads::Threads)
  tandrel_warnings(bench_update)
endif()

if(TARGET tandrel_update AND TARGET tandrel_sim AND TARGET tandrel_umockdev_bed_main)
  # The same over the Linux hidraw backend, the station behind an emulated /dev/hidraw node
  # (umockdev's preload library and ThreadSanitizer do not mix: no tsan label).
  tandrel_test(test_update_hidraw
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_hidraw.cpp ${CMAKE_CURRENT_LIST_DIR}/SimOnBus.cpp
            ${CMAKE_CURRENT_LIST_DIR}/UpdateTestSupport.cpp
    LIBS tandrel_umockdev_bed_main tandrel_umockdev_bed tandrel_update tandrel_sim
    LABELS app hidraw)
endif()
