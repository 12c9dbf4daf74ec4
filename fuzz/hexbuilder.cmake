# fuzz_hexbuilder: arbitrary text through BuildFirmwareEx, once from a string container and once from
# a file; both readings must agree. Seeds in fuzz/seeds/fuzz_hexbuilder/. The builder's source is
# compiled into the target so that it carries libFuzzer's coverage instrumentation (the containers
# library gets it in the fuzzing build, see containers/CMakeLists.txt).
add_executable(fuzz_hexbuilder ${CMAKE_CURRENT_LIST_DIR}/hexbuilder_fuzz.cpp ${CMAKE_SOURCE_DIR}/device/BuildFirmware.cpp)
target_compile_options(fuzz_hexbuilder PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_hexbuilder PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_hexbuilder PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(fuzz_hexbuilder PRIVATE tandrel_containers)
tandrel_warnings(fuzz_hexbuilder)
