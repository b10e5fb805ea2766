# Speed of the PDF and SVG export.
vl_add_bench(engraving_export_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../ExportBenchmarks.cpp LIBS vl_engraving)
