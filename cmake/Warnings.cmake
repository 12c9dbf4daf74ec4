# Warnings for the project's own targets: call tandrel_warnings(<target>).
function(tandrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TANDREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
