# gateway_add_test(NAME SOURCES... LIBS...)
# Builds a GoogleTest program and registers it with CTest. Every test runs inside the sandbox
# (private mount and network namespaces), where the daemons' fixed paths and loopback ports are
# the test's own, so tests may run in parallel. A test named <thing>_faults_test injects faults
# (servers killed, outages) and carries the CTest label "faults" (ctest -L faults); it runs with
# the others.
function(gateway_add_test name)
  if(NOT GATEWAY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/testsupport/sandbox ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(name MATCHES "_faults_test$")
    set_tests_properties(${name} PROPERTIES LABELS faults)
  endif()
endfunction()

# gateway_add_benchmark(NAME SOURCES... LIBS...): a Google Benchmark program, never run by CTest.
function(gateway_add_benchmark name)
  if(NOT GATEWAY_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} testsupport benchmark::benchmark benchmark::benchmark_main)
endfunction()
