# PDF and SVG export: the contexts' own output and the tools' verdict on exported pages.
vl_add_test(engraving_export_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../PdfRenderContextTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../PdfTextTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../SvgRenderContextTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../ExportFixtureTests.cpp
    LIBS vl_engraving)
