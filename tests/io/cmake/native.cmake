vl_add_test(io_native_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreJsonTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreJsonWriterTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreArchiveTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ScoreJsonStreamTests.cpp
    LIBS vl_io)
