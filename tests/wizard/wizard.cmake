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

# The wizard core as a program of its own, killed in the middle of an update; tandrel-tool after it.
if(TARGET tandrel_wizard AND TARGET tandrel-tool AND TARGET tandrel_sim AND NOT WIN32)
  add_executable(wizard_core_child ${CMAKE_CURRENT_LIST_DIR}/wizard_core_child.cpp)
  target_link_libraries(wizard_core_child PRIVATE tandrel_wizard_core_test_support)
  tandrel_warnings(wizard_core_child)

  tandrel_test(test_wizard_core_kill
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wizard_core_kill.cpp
    LIBS tandrel_tool_test_support
    LABELS wizard)
  target_compile_definitions(test_wizard_core_kill PRIVATE TANDREL_WIZARD_CHILD_EXE="$<TARGET_FILE:wizard_core_child>")
  add_dependencies(test_wizard_core_kill wizard_core_child)
endif()
