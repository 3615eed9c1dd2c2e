# In a cross build, lists in <build>/tests-starting-programs.txt the tests whose sources start one
# of our programs (testsupport::Binary, testsupport::StartDaemon), one name a line: under
# emulation those need the emulator registered for the programs they start too (see
# testsupport/sandbox), the others need only the emulator that runs them.
function(gateway_find_tests_that_start_programs dir)
  get_property(tests DIRECTORY "${dir}" PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT TARGET ${test})
      continue()
    endif()
    get_target_property(sources ${test} SOURCES)
    get_target_property(source_dir ${test} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      if(EXISTS "${path}")
        file(STRINGS "${path}" calls REGEX "(Binary|StartDaemon)\\(")
        if(calls)
          file(APPEND "${PROJECT_BINARY_DIR}/tests-starting-programs.txt" "${test}\n")
          break()
        endif()
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    gateway_find_tests_that_start_programs("${subdir}")
  endforeach()
endfunction()

file(WRITE "${PROJECT_BINARY_DIR}/tests-starting-programs.txt" "")
gateway_find_tests_that_start_programs("${PROJECT_SOURCE_DIR}")

# Every armhf program calls only the 64-bit time and file functions of Debian 13's C library;
# time32-calls, built without _TIME_BITS=64 and _FILE_OFFSET_BITS=64 on purpose, shows that the
# check finds the 32-bit ones.
add_executable(time32-calls ${PROJECT_SOURCE_DIR}/system_tests/time32_calls.cpp)
set_property(TARGET time32-calls PROPERTY COMPILE_DEFINITIONS "")
target_compile_options(time32-calls PRIVATE -U_TIME_BITS -U_FILE_OFFSET_BITS)
set_target_properties(time32-calls PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fixtures)
add_test(NAME time64_symbols_test
         COMMAND bash -c "exec \"$0\" \"$1\" \"$2\" \"$3\"/*" ${PROJECT_SOURCE_DIR}/system_tests/time64_symbols_test
                 ${ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf/libc.so.6 $<TARGET_FILE:time32-calls>
                 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
