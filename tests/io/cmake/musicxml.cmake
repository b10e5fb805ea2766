vl_add_test(io_musicxml_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlWriterTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlReaderTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlToolCheckTests.cpp
    LIBS vl_io_musicxml vl_io_files)

# The reader's fuzz target needs libFuzzer, which comes with Clang:
#   CXX=clang++ cmake ... && cmake --build ... --target musicxml_reader_fuzz
#   musicxml_reader_fuzz -max_total_time=120 -max_len=20000 <new empty folder> ${VL_SHARED_DIR}/corpus/musicxml-suite
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # the reader's own sources are built in, so that libFuzzer sees their coverage
  get_target_property(vl_musicxml_sources vl_io_musicxml SOURCES)
  add_executable(musicxml_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/MusicXmlReaderFuzz.cpp ${vl_musicxml_sources})
  target_include_directories(musicxml_reader_fuzz PRIVATE $<TARGET_PROPERTY:vl_io_musicxml,INCLUDE_DIRECTORIES>)
  target_link_libraries(musicxml_reader_fuzz PRIVATE vl_io_files pugixml::pugixml vl_options)
  target_compile_options(musicxml_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(musicxml_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
