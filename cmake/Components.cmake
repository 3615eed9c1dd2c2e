# A folder is one component, its files named by role:
#   main.cpp            the program of a daemon
#   <thing>_test.cpp    a test program, run by CTest as <prefix>_<thing>_test
#                       (<thing>_faults_test.cpp: also labelled "faults", see Testing.cmake)
#   <thing>_benchmark.cpp  a Google Benchmark program <prefix>_<thing>_benchmark
#   any other *.cpp     the component's library
# A file whose name already begins with "<prefix>_" keeps its name (quavix_test.cpp is quavix_test).
# The folders are globbed, so adding a source, a test or a benchmark needs no CMake edit.

# gateway_library_sources(OUT): the calling folder's library sources.
function(gateway_library_sources out)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(main|[^/]*_test|[^/]*_benchmark)\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# gateway_add_tests_and_benchmarks([PREFIX P] [LIBS...] [DEPENDS targets...])
# Every *_test.cpp and *_benchmark.cpp of the calling folder, linked with LIBS; DEPENDS are built
# before them (the programs they run).
function(gateway_add_tests_and_benchmarks)
  cmake_parse_arguments(F "" "PREFIX" "LIBS;DEPENDS" ${ARGN})
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/*_benchmark.cpp)
  foreach(source IN LISTS programs)
    get_filename_component(name ${source} NAME_WE)
    if(F_PREFIX AND NOT name MATCHES "^${F_PREFIX}_")
      set(name ${F_PREFIX}_${name})
    endif()
    if(name MATCHES "_test$")
      gateway_add_test(${name} SOURCES ${source} LIBS ${F_LIBS})
    else()
      gateway_add_benchmark(${name} SOURCES ${source} LIBS ${F_LIBS})
    endif()
    if(TARGET ${name} AND F_DEPENDS)
      add_dependencies(${name} ${F_DEPENDS})
    endif()
  endforeach()
endfunction()

# gateway_add_library(NAME [PREFIX P] [INCLUDE DIR] [LIBS...] [TEST_DEPENDS targets...])
# The calling folder's library (header-only when the folder has no library source), with its
# tests and benchmarks.
function(gateway_add_library name)
  cmake_parse_arguments(L "" "PREFIX;INCLUDE" "LIBS;TEST_DEPENDS" ${ARGN})
  gateway_library_sources(sources)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(L_INCLUDE)
    target_include_directories(${name} ${scope} ${L_INCLUDE})
  endif()
  target_link_libraries(${name} ${scope} ${L_LIBS})
  gateway_add_tests_and_benchmarks(PREFIX "${L_PREFIX}" LIBS ${name} DEPENDS ${L_TEST_DEPENDS})
endfunction()

# gateway_add_daemon(NAME [LIBS...])
# The daemon's program NAME from main.cpp on its library NAME_core (the folder's other sources);
# its tests and benchmarks are prefixed NAME_ and built after the program, which they may run.
function(gateway_add_daemon name)
  cmake_parse_arguments(D "" "" "LIBS" ${ARGN})
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  gateway_add_library(${name}_core PREFIX ${name} LIBS ${D_LIBS} TEST_DEPENDS ${name})
endfunction()
