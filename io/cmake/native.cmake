# The native score file: score.json and the .vlsc archive around it.
add_library(vl_io_native OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/../src/ScoreJson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/ScoreArchive.cpp)
target_link_libraries(vl_io_native PUBLIC vl_io_files nlohmann_json::nlohmann_json PRIVATE vl_options)
list(APPEND VL_IO_FAMILIES vl_io_native)
