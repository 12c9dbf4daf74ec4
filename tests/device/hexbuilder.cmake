# The Intel HEX image builder (BuildFirmwareEx) over files and string containers.
tandrel_test(hexbuilder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hexbuilder.cpp
  LIBS tandrel_device
  LABELS device)
