# SHA-256 of the update record.
tandrel_test(sha256_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sha256.cpp
  LIBS tandrel_update
  LABELS containers)
