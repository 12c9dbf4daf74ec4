# fuzz_sim: arbitrary output reports into the simulated stations and arbitrary command lines into
# tandrel-sim's option parser. Seeds in fuzz/seeds/fuzz_sim/. The simulator's sources are compiled into
# the target so that they carry libFuzzer's coverage instrumentation; the product data and the bus
# side are left out (the core needs only the wire headers).
set(_sim_fuzz_sources
  ${CMAKE_SOURCE_DIR}/sim/NorFlash.cpp ${CMAKE_SOURCE_DIR}/sim/SimFaults.cpp ${CMAKE_SOURCE_DIR}/sim/SimHandheld.cpp
  ${CMAKE_SOURCE_DIR}/sim/SimLegacyHandheld.cpp ${CMAKE_SOURCE_DIR}/sim/SimStation.cpp
  ${CMAKE_SOURCE_DIR}/sim/SimOptions.cpp ${CMAKE_SOURCE_DIR}/sim/SimProfiles.cpp ${CMAKE_SOURCE_DIR}/sim/SimPlatformHelpPosix.cpp
  ${CMAKE_SOURCE_DIR}/sim/ProductData.cpp)
add_executable(fuzz_sim ${CMAKE_CURRENT_LIST_DIR}/sim_fuzz.cpp ${_sim_fuzz_sources})
target_compile_options(fuzz_sim PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_sim PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_sim PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fuzz_sim PRIVATE tandrel_device tandrel_containers Threads::Threads)
tandrel_warnings(fuzz_sim)
