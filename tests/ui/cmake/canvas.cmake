# The score canvas and its render context: headless paints, synthetic input, and one real window
# driven by xdotool on the test display.
set(VL_CANVAS_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../canvas")
vl_add_test(ui_canvas_render_tests
    SOURCES ${VL_CANVAS_TEST_DIR}/RenderContextTests.cpp
    LIBS vl_ui_juce
    LABELS x11)
