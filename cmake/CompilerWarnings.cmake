# Warnings for our own code only; third-party headers come in as SYSTEM.
add_library(kelbo_warnings INTERFACE)
target_compile_options(kelbo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(KELBO_WARNINGS_AS_ERRORS)
  target_compile_options(kelbo_warnings INTERFACE -Werror)
endif()
