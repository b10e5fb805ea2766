# vl_add_test and vl_add_bench: the one way tests and benchmarks are declared.
include_guard(GLOBAL)

# The shared corpora sit beside the checkout (../shared); a clone elsewhere names them through the
# VL_SHARED_DIR environment variable (or the cache variable of the same name).
if(NOT DEFINED CACHE{VL_SHARED_DIR})
  if(NOT "$ENV{VL_SHARED_DIR}" STREQUAL "")
    set(_vl_shared_default "$ENV{VL_SHARED_DIR}")
  else()
    set(_vl_shared_default "${CMAKE_SOURCE_DIR}/../shared")
  endif()
  get_filename_component(_vl_shared_default "${_vl_shared_default}" ABSOLUTE)
  set(VL_SHARED_DIR "${_vl_shared_default}" CACHE PATH "Shared folder with the public corpora")
  unset(_vl_shared_default)
endif()
if(NOT EXISTS "${VL_SHARED_DIR}/corpus")
  message(WARNING "No shared corpus folder at ${VL_SHARED_DIR}; tests that read it will fail. "
                  "Set VL_SHARED_DIR to the folder that holds corpus/.")
endif()

# vl_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [SERIAL] [OWN_DISPLAY] [PROCESSORS <n>])
# Tests labelled "jack" share one JACK server and take turns on it; tests labelled "screen" or
# "xdotool" (they move the pointer, type, take the keyboard focus or photograph the display) take
# turns on the display. SERIAL tests run alone, for checks that any other test's window could upset.
# PROCESSORS counts a test that works on several threads as that many of CTest's parallel jobs.
# OWN_DISPLAY runs the program on a private X display, for tests that act as its window manager.
function(vl_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SERIAL;OWN_DISPLAY" "PROCESSORS" "SOURCES;LIBS;LABELS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vl_add_test(${name}): SOURCES is empty")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main vl_options)
  # shared test helpers: #include "support/<Helper>.h"
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    VL_SHARED_DIR="${VL_SHARED_DIR}"
    VL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(ARG_OWN_DISPLAY)
    # Discovery and every test run through it.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/harness/on-own-display")
  endif()

  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)

  # Labels and locks are set on the discovered tests by a file of our own that CTest reads after
  # the discovered list: gtest_discover_tests would split a property value that is a list.
  if(ARG_LABELS OR ARG_SERIAL OR ARG_PROCESSORS)
    set(locks)
    if("jack" IN_LIST ARG_LABELS)
      list(APPEND locks jack)
    endif()
    if("xdotool" IN_LIST ARG_LABELS OR "screen" IN_LIST ARG_LABELS)
      list(APPEND locks display-input)
    endif()
    set(properties "")
    if(ARG_LABELS)
      string(APPEND properties " LABELS [==[${ARG_LABELS}]==]")
    endif()
    if(locks)
      string(APPEND properties " RESOURCE_LOCK [==[${locks}]==]")
    endif()
    if(ARG_SERIAL)
      string(APPEND properties " RUN_SERIAL TRUE")
    endif()
    if(ARG_PROCESSORS)
      string(APPEND properties " PROCESSORS ${ARG_PROCESSORS}")
    endif()
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${file}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# vl_add_bench(<name> SOURCES ... LIBS ...)
function(vl_add_bench name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vl_add_bench(${name}): SOURCES is empty")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main vl_options)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/bench")
  target_compile_definitions(${name} PRIVATE
    VL_SHARED_DIR="${VL_SHARED_DIR}"
    VL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
