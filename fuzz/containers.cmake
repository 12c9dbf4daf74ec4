# fuzz_containers: arbitrary bytes as a component stream into both container types.
add_executable(fuzz_containers ${CMAKE_CURRENT_LIST_DIR}/containers_fuzz.cpp)
target_compile_options(fuzz_containers PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_containers PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_containers PRIVATE tandrel_containers)
tandrel_warnings(fuzz_containers)
