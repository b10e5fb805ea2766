# vl_options: the language level, warnings and (with VL_SANITIZE) sanitizers our own code builds with.
include_guard(GLOBAL)

add_library(vl_options INTERFACE)
target_compile_features(vl_options INTERFACE cxx_std_20)
target_compile_options(vl_options INTERFACE -Wall -Wextra -Wpedantic)

if(VL_SANITIZE)
  set(_vl_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  target_compile_options(vl_options INTERFACE ${_vl_sanitizers} -fno-omit-frame-pointer)
  target_link_options(vl_options INTERFACE ${_vl_sanitizers})
  unset(_vl_sanitizers)
endif()
