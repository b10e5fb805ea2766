vl_add_test(io_musicxml_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlWriterTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlReaderTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlToolCheckTests.cpp
    LIBS vl_io ZLIB::ZLIB)

# The reader's fuzz target needs libFuzzer, which comes with Clang. Instrument everything it links:
#   CXX=clang++ cmake -S . -B build-fuzz -DVL_WITH_JUCE=OFF \
#       -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
#   cmake --build build-fuzz --target musicxml_reader_fuzz
#   build-fuzz/tests/io/musicxml_reader_fuzz -max_total_time=120 -max_len=20000 <new empty folder> \
#       ${VL_SHARED_DIR}/corpus/musicxml-suite
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(musicxml_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/MusicXmlReaderFuzz.cpp)
  target_link_libraries(musicxml_reader_fuzz PRIVATE vl_io vl_options)
  target_compile_options(musicxml_reader_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(musicxml_reader_fuzz PRIVATE -fsanitize=fuzzer)
endif()
