# vl_add_test and vl_add_bench: the one way tests and benchmarks are declared.
include_guard(GLOBAL)

# The shared corpora sit beside the checkout; a clone elsewhere finds them through the
# VL_SHARED_DIR environment variable or the usual workspace folder.
set(_vl_shared_default "")
foreach(candidate IN ITEMS "$ENV{VL_SHARED_DIR}" "${CMAKE_SOURCE_DIR}/../shared" "/work/shared")
  if(candidate AND EXISTS "${candidate}/corpus")
    get_filename_component(_vl_shared_default "${candidate}" ABSOLUTE)
    break()
  endif()
endforeach()
if(NOT _vl_shared_default)
  get_filename_component(_vl_shared_default "${CMAKE_SOURCE_DIR}/../shared" ABSOLUTE)
  message(WARNING "No shared corpus folder found; tests that read it will fail. Set VL_SHARED_DIR.")
endif()
set(VL_SHARED_DIR "${_vl_shared_default}" CACHE PATH "Shared folder with the public corpora")
unset(_vl_shared_default)

# vl_add_test(<name> SOURCES ... LIBS ... [LABELS ...])
# Tests labelled "jack" share one JACK server and take turns on it; tests labelled "screen" (an x11
# test that moves the pointer, types or photographs the display) take turns on the display.
# Give one label: the discovered tests take the list apart.
function(vl_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS;LABELS")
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

  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
    if("jack" IN_LIST ARG_LABELS)
      list(APPEND properties RESOURCE_LOCK jack)
    endif()
    # Tests that move the pointer, type or photograph the display take turns on it.
    if("screen" IN_LIST ARG_LABELS)
      list(APPEND properties RESOURCE_LOCK screen)
    endif()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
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
