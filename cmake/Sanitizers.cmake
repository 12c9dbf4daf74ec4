# Sanitizers apply to everything built in this tree (libraries, tests, programs).
if(TANDREL_SANITIZE)
  string(REPLACE ";" "," _san "${TANDREL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()
