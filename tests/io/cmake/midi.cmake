vl_add_test(io_midi_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../MidiFileWriterTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MidiFileReaderTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MidiToolCheckTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MidiTextTests.cpp
    LIBS vl_io)

# The reader's fuzz target needs libFuzzer, which comes with Clang. Instrument everything it links:
#   CXX=clang++ cmake -S . -B build-fuzz -DVL_WITH_JUCE=OFF \
#       -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
#   cmake --build build-fuzz --target midi_reader_fuzz
#   build-fuzz/tests/io/midi_reader_fuzz -max_total_time=300 -rss_limit_mb=1024 <new empty folder> \
#       ${VL_SHARED_DIR}/corpus/midi/jazzsoft
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(midi_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/MidiReaderFuzz.cpp)
  target_link_libraries(midi_reader_fuzz PRIVATE vl_io vl_options)
  target_compile_options(midi_reader_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(midi_reader_fuzz PRIVATE -fsanitize=fuzzer)
endif()
