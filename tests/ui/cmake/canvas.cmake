# The score canvas and its render context: headless paints, synthetic input, and one real window
# driven by xdotool on the test display.
set(VL_CANVAS_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../canvas")
vl_add_test(ui_canvas_render_tests
    SOURCES ${VL_CANVAS_TEST_DIR}/RenderContextTests.cpp
    LIBS vl_ui_juce
    LABELS x11)
vl_add_test(ui_canvas_tests
    SOURCES ${VL_CANVAS_TEST_DIR}/ScoreCanvasTests.cpp
    LIBS vl_ui_juce
    LABELS x11)
# Snapshots stay in the build tree for a developer to look at.
target_compile_definitions(ui_canvas_tests PRIVATE VL_CANVAS_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/canvas-screenshots")
vl_add_test(ui_canvas_window_tests
    SOURCES ${VL_CANVAS_TEST_DIR}/CanvasWindowTests.cpp ${VL_CANVAS_TEST_DIR}/ScreenSync.cpp
    LIBS vl_ui_juce vl_test_x11
    LABELS screen)
target_compile_definitions(ui_canvas_window_tests PRIVATE VL_CANVAS_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/canvas-screenshots")
