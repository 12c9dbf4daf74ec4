# Tests of the wizard core (tandrel_wizard) without any window: a recording face plays the window and
# the main thread. They run on Linux and, in the Windows build, under wine.
if(TARGET tandrel_wizard)
  add_library(tandrel_wizard_core_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/WizardCoreSupport.cpp)
  target_link_libraries(tandrel_wizard_core_test_support PUBLIC tandrel_wizard)
  tandrel_warnings(tandrel_wizard_core_test_support)

  tandrel_test(test_wizard_core
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_core.cpp
    LIBS tandrel_wizard_core_test_support
    LABELS wizard tsan)

  if(TARGET tandrel_sim)
    tandrel_test(test_wizard_core_station
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_core_station.cpp ${CMAKE_SOURCE_DIR}/tests/app/SimBus.cpp
      LIBS tandrel_wizard_core_test_support tandrel_sim tandrel_containers tandrel_test_support
      LABELS wizard tsan)
  endif()
endif()
