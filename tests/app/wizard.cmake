# Tests of the wizard window (tandrel_app): the window on its own, and the GUI runs against the
# simulator on a virtual bus directory of each test's own. Offscreen platform, no display needed.
if(TARGET tandrel_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_library(tandrel_wizard_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/WizardTestSupport.cpp)
  target_link_libraries(tandrel_wizard_test_support PUBLIC tandrel_app Qt6::Test GTest::gtest)
  tandrel_warnings(tandrel_wizard_test_support)

  tandrel_test(test_wizard_window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_window.cpp
    LIBS tandrel_wizard_test_support
    LABELS app tsan)

  if(TARGET tandrel_sim)
    tandrel_test(test_wizard_station
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_station.cpp ${CMAKE_CURRENT_LIST_DIR}/SimBus.cpp
      LIBS tandrel_wizard_test_support tandrel_sim
      LABELS app tsan)
  endif()
endif()
