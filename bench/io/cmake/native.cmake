find_package(ZLIB REQUIRED) # the reference the open is measured against
vl_add_bench(io_native_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../NativeBenchmarks.cpp LIBS vl_io ZLIB::ZLIB)
