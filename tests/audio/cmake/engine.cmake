# Tests of the engine, the VST3 host and the bounce, with the test instrument built alongside.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../../plugin ${CMAKE_CURRENT_BINARY_DIR}/plugin)

set(vl_engine_test_dir ${CMAKE_CURRENT_LIST_DIR}/..)

# Host tests open the instrument's editor on the test display, which takes its focus.
vl_add_test(audio_host_tests
    SOURCES ${vl_engine_test_dir}/Vst3HostTests.cpp
    LIBS vl_audio vl_test_x11
    LABELS x11 screen)
add_dependencies(audio_host_tests vl_test_synth_VST3 vl_crashing_synth_VST3)
target_compile_definitions(audio_host_tests PRIVATE
    VL_TEST_SYNTH_FOLDER="${VL_TEST_SYNTH_FOLDER}"
    VL_CRASHING_SYNTH_FOLDER="${VL_CRASHING_SYNTH_FOLDER}")

# Exact render rules through direct render calls, the allocation count and the ring under load.
vl_add_test(audio_render_tests
    SOURCES
        ${vl_engine_test_dir}/AudioEngineRenderTests.cpp
        ${vl_engine_test_dir}/SpscRingTests.cpp
    LIBS vl_audio)

# Playback on the private JACK server.
vl_add_test(audio_engine_tests
    SOURCES ${vl_engine_test_dir}/AudioEngineJackTests.cpp
    LIBS vl_audio
    LABELS jack)

vl_add_test(audio_bounce_tests
    SOURCES ${vl_engine_test_dir}/OfflineBounceTests.cpp
    LIBS vl_audio)
target_compile_definitions(audio_bounce_tests PRIVATE
    VL_BOUNCE_CHECK_SCRIPT="${vl_engine_test_dir}/tools/bounce_check.py")
pkg_check_modules(VL_JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(audio_engine_tests PRIVATE PkgConfig::VL_JACK)

# The ring's memory ordering under ThreadSanitizer: a small program of its own (header only, no JUCE).
vl_add_test(audio_ring_tsan_tests SOURCES ${vl_engine_test_dir}/SpscRingTests.cpp LIBS)
target_include_directories(audio_ring_tsan_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../../audio/include)
target_compile_options(audio_ring_tsan_tests PRIVATE -fsanitize=thread -O1)
target_link_options(audio_ring_tsan_tests PRIVATE -fsanitize=thread)
