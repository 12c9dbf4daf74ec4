# tandrel-tool: the command line over every command of the station and the handheld. Its parts live
# in the library tandrel_tool so that tests can reach them; the program is main.cpp alone.
file(GLOB TANDREL_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tandrel-tool/*.cpp)
list(REMOVE_ITEM TANDREL_TOOL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tandrel-tool/main.cpp)
tandrel_platform_sources(TANDREL_TOOL_SOURCES)
add_library(tandrel_tool STATIC ${TANDREL_TOOL_SOURCES})
target_include_directories(tandrel_tool PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tandrel_tool PUBLIC tandrel_device tandrel_containers tandrel_usb CLI11::CLI11
                                          nlohmann_json::nlohmann_json Threads::Threads)
if(TARGET tandrel_update)
  target_link_libraries(tandrel_tool PUBLIC tandrel_update)
endif()
if(TARGET tandrel_station)
  target_link_libraries(tandrel_tool PUBLIC tandrel_station)
endif()
if(WIN32)
  target_link_libraries(tandrel_tool PRIVATE shell32) # CommandLineToArgvW
endif()
tandrel_warnings(tandrel_tool)

add_executable(tandrel-tool ${CMAKE_CURRENT_LIST_DIR}/tandrel-tool/main.cpp)
target_link_libraries(tandrel-tool PRIVATE tandrel_tool)
tandrel_warnings(tandrel-tool)
