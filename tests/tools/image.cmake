# tandrel-image from the command line: the summary of the embedded firmware and the exit code of a
# bad command line.
if(TARGET tandrel-image)
  add_test(NAME tandrel_image_summary COMMAND tandrel-image --summary)
  set_tests_properties(tandrel_image_summary PROPERTIES LABELS tools
    PASS_REGULAR_EXPRESSION "embedded FIRMWARE: 1779 lines, 1778 data records, 28438 bytes placed in a 65536-byte image \\(base 0x00000000, offset 1024\\), CRC-32 0x[0-9A-F]+")
  add_test(NAME tandrel_image_command_line
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tandrel-image> -P ${CMAKE_CURRENT_LIST_DIR}/image/command_line.cmake)
  set_tests_properties(tandrel_image_command_line PROPERTIES LABELS tools)
endif()
