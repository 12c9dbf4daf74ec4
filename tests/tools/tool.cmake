# tandrel-tool run as a process against simulated stations on private virtual buses (on Windows the
# test and the tool both under wine; tests/tools/windows.cmake also runs tandrel-sim.exe itself).
if(TARGET tandrel-tool AND TARGET tandrel_sim)
  set(_support ${CMAKE_CURRENT_LIST_DIR}/ToolTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/ToolProcessPosix.cpp
               ${CMAKE_CURRENT_LIST_DIR}/ToolProcessWin32.cpp)
  tandrel_platform_sources(_support)
  add_library(tandrel_tool_test_support STATIC ${_support})
  target_include_directories(tandrel_tool_test_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(tandrel_tool_test_support PUBLIC tandrel_sim tandrel_test_support nlohmann_json::nlohmann_json
                                                        Threads::Threads)
  target_compile_definitions(tandrel_tool_test_support PUBLIC TANDREL_TOOL_EXE="$<TARGET_FILE:tandrel-tool>")
  tandrel_warnings(tandrel_tool_test_support)
  add_dependencies(tandrel_tool_test_support tandrel-tool)

  # Conventions, devices and image.
  tandrel_test(test_tool_cli
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_cli.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)

  # --json on every path with stable types, suggestions for typing slips, -q and -v.
  tandrel_test(test_tool_conventions
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_conventions.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)

  # station ...: identity, status, configuration and the station's own flash.
  tandrel_test(test_tool_station
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_station.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)

  # The station's firmware-valid flag: its order, the stops, the way back, the image before the station.
  tandrel_test(test_tool_station_safety
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_station_safety.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)

  # handhelds, handheld ADDRESS ... and legacy ...
  tandrel_test(test_tool_handheld
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_handheld.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)
  tandrel_test(test_tool_legacy
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_legacy.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)

  if(NOT WIN32)
    # Every command's --help against the manual pages, the bash completion and the README's examples
    # (the Linux package's documentation).
    tandrel_test(test_tool_docs
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_docs.cpp
      LIBS tandrel_tool_test_support tandrel_tool
      LABELS tools)
    target_compile_definitions(test_tool_docs PRIVATE TANDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                      TANDREL_SIM_EXE="$<TARGET_FILE:tandrel-sim>")
    add_dependencies(test_tool_docs tandrel-sim)

    # The command line links the Qt-free core only.
    add_test(NAME tool_links_no_qt
             COMMAND sh -c "out=$(objdump -p \"$1\") && echo \"$out\" | grep -q NEEDED && ! echo \"$out\" | grep -E 'NEEDED +libQt'"
                     sh $<TARGET_FILE:tandrel-tool>)
    set_tests_properties(tool_links_no_qt PROPERTIES LABELS tools)
  endif()
endif()

if(TARGET tandrel-tool AND TARGET tandrel_sim)
  # update: the invocations with their exit status, output and what the handhelds hold afterwards.
  tandrel_test(test_tool_update
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_update.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)
  # The record of an update: versions before and after, regions written, the --log file (two stations'
  # threads appending to it at once).
  tandrel_test(test_tool_record
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_record.cpp
    LIBS tandrel_tool_test_support tandrel_update
    LABELS tools tsan)
  # The cause and the next step after a failed update (radio, station gone, bootloader).
  tandrel_test(test_tool_diagnosis
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_diagnosis.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)
  # update with several stations at once, Ctrl-C and a vanishing station (the tool's threads).
  tandrel_test(test_tool_update_threads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_update_threads.cpp
    LIBS tandrel_tool_test_support
    LABELS tools tsan)
  if(NOT WIN32)
    # SIGHUP and SIGTERM during an update, and the note of the station's flags after a hard stop.
    tandrel_test(test_tool_signals
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_signals.cpp
      LIBS tandrel_tool_test_support
      LABELS tools)
    # update on a pseudo-terminal with two stations: the redrawn rows and what stands at the end; the
    # line log with standard error in a file, -v and -q.
    tandrel_test(test_tool_compact
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_compact.cpp
      LIBS tandrel_tool_test_support util
      LABELS tools tsan)
    # The question before a lasting change on a pseudo-terminal: asked there, answered there, Ctrl-C.
    tandrel_test(test_tool_prompt
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_prompt.cpp
      LIBS tandrel_tool_test_support util
      LABELS tools)
  endif()
  # update over a lossy radio (the simulator's phase loss) with the tool's defaults, the radio
  # options, and an interrupted run followed by --resume; the flash is checked after every run.
  tandrel_test(test_tool_loss
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_loss.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)
  # update of handhelds as varied as real ones (the simulator's profiles), against fixed one-second
  # waits on the same handheld, without loss and at 5 %.
  tandrel_test(test_tool_profiles
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_profiles.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)
  # handheld ADDRESS link, update --check-link and the link's verdict of a run.
  tandrel_test(test_tool_link
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_link.cpp
    LIBS tandrel_tool_test_support
    LABELS tools)
endif()

if(TANDREL_BUILD_BENCHMARKS AND TARGET tandrel-tool AND TARGET tandrel_sim)
  # bench_update_stations: update --all on four stations at once against one, with the latency model.
  add_executable(bench_update_stations ${CMAKE_CURRENT_LIST_DIR}/bench_update_stations.cpp)
  target_link_libraries(bench_update_stations PRIVATE tandrel_tool_test_support benchmark::benchmark)
  tandrel_warnings(bench_update_stations)
endif()

if(TARGET tandrel_tool)
  # The compact view's drawing as pure functions: cutting to the width, the rows, the frames.
  tandrel_test(test_tool_compact_render
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_compact_render.cpp
    LIBS tandrel_tool
    LABELS tools)
  # The parser's usage errors told by their type and the parser's state, in-process.
  tandrel_test(test_tool_parser_texts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tool_parser_texts.cpp
    LIBS tandrel_tool
    LABELS tools)
endif()
