vl_add_test(io_native_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreJsonTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreJsonWriterTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreArchiveTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreJsonStreamTests.cpp
    LIBS vl_io ZLIB::ZLIB)

# Differential fuzz target of the score JSON readers; built like the MIDI reader's (see midi.cmake):
#   build-fuzz/tests/io/score_json_reader_fuzz -max_total_time=300 -rss_limit_mb=2048 -dict=... <new empty folder>
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(score_json_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/ScoreJsonReaderFuzz.cpp)
  target_link_libraries(score_json_reader_fuzz PRIVATE vl_io vl_options)
  target_compile_options(score_json_reader_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(score_json_reader_fuzz PRIVATE -fsanitize=fuzzer)
endif()
