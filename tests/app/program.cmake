# tandrel-update as a program: --help and --version print and end without a window (also without a
# display), and without a display the program says so in German and ends with 1 instead of aborting.
if(TARGET tandrel-update AND NOT WIN32)
  add_test(NAME wizard_program_help
           COMMAND sh -c "out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$1\" --help) && echo \"$out\" | grep -q '^Aufruf: tandrel-update' && echo \"$out\" | grep -q '^Exit-Status:'"
                   sh $<TARGET_FILE:tandrel-update>)
  add_test(NAME wizard_program_version
           COMMAND sh -c "out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$1\" --version) && test \"$out\" = \"tandrel-update ${PROJECT_VERSION}\""
                   sh $<TARGET_FILE:tandrel-update>)
  add_test(NAME wizard_program_without_display
           COMMAND sh -c "err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$1\" 2>&1 >/dev/null); status=$?; test $status -eq 1 && echo \"$err\" | grep -q 'Keine grafische Oberfläche gefunden'"
                   sh $<TARGET_FILE:tandrel-update>)
  set_tests_properties(wizard_program_help wizard_program_version wizard_program_without_display
                       PROPERTIES LABELS app)
endif()
