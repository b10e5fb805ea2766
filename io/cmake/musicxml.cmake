# MusicXML 4.0: the partwise writer, the .mxl container and the tolerant reader.
add_library(vl_io_musicxml OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/../src/MusicXmlWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/MusicXmlReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/XmlText.cpp)
target_link_libraries(vl_io_musicxml PUBLIC vl_io_files pugixml::pugixml PRIVATE vl_options)
list(APPEND VL_IO_FAMILIES vl_io_musicxml)
