# Sanitizer and fuzzer builds (clang), each in a build directory of its own:
#   -DGATEWAY_SANITIZE=address,undefined   every target under ASan and UBSan
#   -DGATEWAY_SANITIZE=thread              every target under TSan
#   -DGATEWAY_BUILD_FUZZERS=ON             the libFuzzer programs of fuzz/ as well (with the above)
# A report ends the program: UBSan does not recover, ASan stops at its first report, and TSan is
# told so at run time (scripts/test-sanitizers).
set(GATEWAY_SANITIZE "" CACHE STRING "Sanitizers of every target, as for -fsanitize=")
option(GATEWAY_BUILD_FUZZERS "Build the libFuzzer programs (clang)" OFF)

if(GATEWAY_SANITIZE)
  add_compile_options(-fsanitize=${GATEWAY_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${GATEWAY_SANITIZE})
endif()
if(GATEWAY_BUILD_FUZZERS)
  # Coverage for the fuzzer in every library; only the fuzz programs link libFuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
