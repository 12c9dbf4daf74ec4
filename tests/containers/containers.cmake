# Containers, embedded product data, text reading and component streaming.
tandrel_test(containers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_containers.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_text.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_streaming.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_files.cpp
  LIBS tandrel_containers
  LABELS containers)
