# Sanitizer flags as an INTERFACE target, linked by every target we build.
add_library(kelbo_sanitizers INTERFACE)
if(KELBO_SANITIZE)
  list(JOIN KELBO_SANITIZE "," kelbo_sanitize_list)
  target_compile_options(kelbo_sanitizers INTERFACE -fsanitize=${kelbo_sanitize_list} -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=all)
  target_link_options(kelbo_sanitizers INTERFACE -fsanitize=${kelbo_sanitize_list})
endif()

# Fuzz targets need coverage feedback from the code they exercise, so with fuzzing enabled
# every target carries libFuzzer's instrumentation (the runtime is linked only into fuzzers).
if(KELBO_FUZZ)
  target_compile_options(kelbo_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
