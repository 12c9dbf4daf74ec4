# tandrel-image: builds the handheld firmware image of the update window (base 0, offset 1024, size
# 65,536) from the embedded firmware or a HEX file; prints a summary or writes the image.
add_executable(tandrel-image ${CMAKE_CURRENT_LIST_DIR}/tandrel-image/main.cpp)
target_link_libraries(tandrel-image PRIVATE tandrel_device tandrel_containers)
tandrel_warnings(tandrel-image)
