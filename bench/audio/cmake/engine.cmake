# Cost of the audio callback (built-in synthesiser, test-instrument slots) and bounce speed.
vl_add_bench(audio_engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../EngineBenchmarks.cpp LIBS vl_audio)
if(TARGET vl_test_synth_VST3)
  add_dependencies(audio_engine_bench vl_test_synth_VST3)
  target_compile_definitions(audio_engine_bench PRIVATE
      VL_TEST_SYNTH_FOLDER="$<TARGET_FILE_DIR:vl_test_synth_VST3>/../../..")
endif()
