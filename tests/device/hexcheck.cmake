# The strict check of Intel HEX files a user gives (CheckHexText).
tandrel_test(hexcheck_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hex_check.cpp
  LIBS tandrel_device
  LABELS device)
