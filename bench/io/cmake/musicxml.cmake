vl_add_bench(io_musicxml_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../MusicXmlBenchmarks.cpp LIBS vl_io)
