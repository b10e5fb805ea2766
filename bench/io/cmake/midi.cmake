vl_add_bench(io_midi_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../MidiBenchmarks.cpp LIBS vl_io)
