# vl_juce: the JUCE modules compiled once into one static library. Everything that uses JUCE links
# this target and gets the include paths and settings, never the module sources.
include_guard(GLOBAL)

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Debian's JUCE is unbundled: these come from the system instead of the module sources.
# (freetype2 and alsa come with the modules' own metadata; X11 and JACK are loaded at run time.)
pkg_check_modules(VL_JUCE_SYSTEM REQUIRED IMPORTED_TARGET zlib flac libpng libjpeg)

set(VL_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)

add_library(vl_juce STATIC)
set_target_properties(vl_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

# PRIVATE: the module sources (INTERFACE_SOURCES) land in vl_juce only; a static library passes
# private links on as link-only, so consumers get the system libraries but not the sources.
foreach(module IN LISTS VL_JUCE_MODULES)
  target_link_libraries(vl_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(vl_juce PUBLIC PkgConfig::VL_JUCE_SYSTEM Threads::Threads ${CMAKE_DL_LIBS})

target_compile_features(vl_juce PUBLIC cxx_std_20)
target_compile_definitions(vl_juce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_USE_OGGVORBIS=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

# The modules' own include paths and JUCE_MODULE_AVAILABLE_* definitions, handed on to consumers.
# SYSTEM, so our warning flags report our code and not JUCE's inline code.
target_include_directories(vl_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:vl_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(vl_juce INTERFACE
  $<TARGET_PROPERTY:vl_juce,COMPILE_DEFINITIONS>)

# GCC 12 reports false dangling pointers in JUCE's ListenerList in optimised builds.
target_compile_options(vl_juce PRIVATE -Wno-dangling-pointer)
