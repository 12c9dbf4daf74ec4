# The Qt face of the wizard: the window library tandrel_app (controls, drawing the core's screen, the
# placement store, the worker thread, artwork) over the core tandrel_wizard, and the program
# tandrel-update. Tests link tandrel_app.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(tandrel_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main.h
  ${CMAKE_CURRENT_LIST_DIR}/SessionEnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionEnd.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdateThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateThread.h)
set_target_properties(tandrel_app PROPERTIES AUTOMOC ON)
target_include_directories(tandrel_app PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tandrel_app PUBLIC Qt6::Widgets tandrel_wizard tandrel_update tandrel_device)
# usb/Signal.h names a parameter "signals": the Qt keyword macros stay off (Q_SIGNALS etc. instead).
target_compile_definitions(tandrel_app PUBLIC QT_NO_KEYWORDS)
tandrel_warnings(tandrel_app)
# The artwork travels inside the library (an object library that every user of tandrel_app links).
qt_add_resources(tandrel_app wizard_artwork
  PREFIX /artwork
  BASE ${CMAKE_SOURCE_DIR}/resources/artwork
  FILES
    ${CMAKE_SOURCE_DIR}/resources/artwork/header.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/introduction.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/connection.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/update.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/success.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/fail.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/cancel.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/restart.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/next.png
    ${CMAKE_SOURCE_DIR}/resources/artwork/close.png)

add_executable(tandrel-update ${CMAKE_CURRENT_LIST_DIR}/TDL_BootLoader.cpp)
target_link_libraries(tandrel-update PRIVATE tandrel_app)
target_compile_definitions(tandrel-update PRIVATE TANDREL_VERSION="${PROJECT_VERSION}")
tandrel_warnings(tandrel-update)

# Renders the window's pages to PNG without a display (scripts/screenshots.sh).
add_executable(tandrel-screenshots ${CMAKE_CURRENT_LIST_DIR}/Screenshots.cpp)
target_link_libraries(tandrel-screenshots PRIVATE tandrel_app)
tandrel_warnings(tandrel-screenshots)
