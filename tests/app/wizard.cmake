# Tests of the wizard window (tandrel_app): the window on its own, and the GUI runs against the
# simulator on a virtual bus directory of each test's own. Offscreen platform, no display needed.
if(TARGET tandrel_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_library(tandrel_wizard_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/WizardTestSupport.cpp)
  target_link_libraries(tandrel_wizard_test_support PUBLIC tandrel_app Qt6::Test GTest::gtest)
  tandrel_warnings(tandrel_wizard_test_support)
  target_compile_definitions(tandrel_wizard_test_support PRIVATE
    TANDREL_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/tsan-toolkit.supp")

  tandrel_test(test_wizard_window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_window.cpp
    LIBS tandrel_wizard_test_support
    LABELS app tsan)

  if(TARGET tandrel_sim)
    tandrel_test(test_wizard_station
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_station.cpp ${CMAKE_CURRENT_LIST_DIR}/SimBus.cpp
      LIBS tandrel_wizard_test_support tandrel_sim tandrel_test_support
      LABELS app tsan)
  endif()

  # The wizard as a process that a signal ends (a logout, a shutdown): the probe runs the window with
  # the program's session end handlers; the test signals it in the middle of an update.
  if(TARGET tandrel_sim AND NOT WIN32)
    add_executable(tandrel-update-session-probe ${CMAKE_CURRENT_LIST_DIR}/SessionEndProbe.cpp)
    target_link_libraries(tandrel-update-session-probe PRIVATE tandrel_app)
    tandrel_warnings(tandrel-update-session-probe)
    tandrel_test(test_wizard_session_end
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_session_end.cpp ${CMAKE_CURRENT_LIST_DIR}/SimBus.cpp
      LIBS tandrel_sim tandrel_test_support
      LABELS app)
    target_compile_definitions(test_wizard_session_end PRIVATE
      TANDREL_SESSION_PROBE="$<TARGET_FILE:tandrel-update-session-probe>")
    add_dependencies(test_wizard_session_end tandrel-update-session-probe)
  endif()

  # Over the hidraw backend: the simulated station behind an emulated node (umockdev test bed from
  # tests/usb, whose main re-executes the program under umockdev's preload library).
  if(TARGET tandrel_umockdev_sim AND TARGET tandrel_umockdev_bed_main)
    tandrel_test(test_wizard_hidraw
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_hidraw.cpp ${CMAKE_CURRENT_LIST_DIR}/SimBus.cpp
      LIBS tandrel_umockdev_bed_main tandrel_umockdev_sim tandrel_wizard_test_support tandrel_test_support
      LABELS app hidraw tsan)
  endif()
endif()
