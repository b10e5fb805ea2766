# PDF and SVG export of engraved pages.
target_sources(vl_engraving PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/PdfRenderContext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/SvgRenderContext.cpp)
target_link_libraries(vl_engraving PUBLIC vl_io_files)
