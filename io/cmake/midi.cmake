# Standard MIDI Files: export of format 1, import of format 0 and 1.
add_library(vl_io_midi OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/../src/MidiFileReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/MidiFileWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/MidiText.cpp)
target_link_libraries(vl_io_midi PUBLIC vl_io_files PRIVATE vl_options)
list(APPEND VL_IO_FAMILIES vl_io_midi)
